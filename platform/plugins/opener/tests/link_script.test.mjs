// Runs the link-opening script against stand-in elements and click events.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import vm from 'node:vm';

class Element {
  constructor(localName, attributes = {}) {
    this.localName = localName;
    this.attributes = attributes;
  }
  hasAttribute(name) {
    return Object.hasOwn(this.attributes, name);
  }
  getAttribute(name) {
    return this.hasAttribute(name) ? this.attributes[name] : null;
  }
}

const calls = [];
const listeners = [];
const sandbox = {
  URL,
  Element,
  console,
  document: { baseURI: 'app://localhost/index.html' },
  addEventListener: (type, listener) => listeners.push({ type, listener }),
  __shellIpc: {
    invoke(cmd, payload) {
      // Copied into this realm, so that objects made by the script compare structurally.
      calls.push(JSON.parse(JSON.stringify({ cmd, payload })));
      return Promise.resolve(null);
    },
  },
};
sandbox.window = sandbox;
vm.createContext(sandbox);
vm.runInContext(fs.readFileSync(process.argv[2], 'utf8'), sandbox);
assert.deepEqual(listeners.map((l) => l.type), ['click']);

function click(path, init = {}) {
  const event = {
    button: 0,
    metaKey: false,
    altKey: false,
    ctrlKey: false,
    shiftKey: false,
    defaultPrevented: false,
    ...init,
    composedPath: () => path,
    preventDefault() {
      this.defaultPrevented = true;
    },
  };
  listeners[0].listener(event);
  return event;
}

const a = (href, target) => new Element('a', { ...(href === undefined ? {} : { href }), ...(target ? { target } : {}) });
const body = new Element('body');

const rows = [
  // [what, path, event init, url sent or null]
  ['new-window link', [a('https://example.com/x', '_blank'), body], {}, 'https://example.com/x'],
  ['http link', [a('http://example.com', '_blank')], {}, 'http://example.com/'],
  ['mailto link', [a('mailto:me@example.com', '_blank')], {}, 'mailto:me@example.com'],
  ['tel link', [a('tel:+4912345', '_blank')], {}, 'tel:+4912345'],
  ['control held', [a('https://example.com')], { ctrlKey: true }, 'https://example.com/'],
  ['shift held', [a('https://example.com')], { shiftKey: true }, 'https://example.com/'],
  ['inside the link', [new Element('span'), a('https://example.com', '_blank'), body], {}, 'https://example.com/'],
  ['plain click', [a('https://example.com')], {}, null],
  ['other target', [a('https://example.com', 'frame')], {}, null],
  ['meta held', [a('https://example.com', '_blank')], { metaKey: true }, null],
  ['alt held', [a('https://example.com', '_blank')], { altKey: true }, null],
  ['middle button', [a('https://example.com', '_blank')], { button: 1 }, null],
  ['already prevented', [a('https://example.com', '_blank')], { defaultPrevented: true }, null],
  ['javascript scheme', [a('javascript:alert(1)', '_blank')], {}, null],
  ['file scheme', [a('file:///etc/passwd', '_blank')], {}, null],
  ['ftp scheme', [a('ftp://example.com', '_blank')], {}, null],
  ['page link', [a('/other.html', '_blank')], {}, null],
  ['bad address', [a('http://[', '_blank')], {}, null],
  ['anchor without address', [a(undefined, '_blank')], {}, null],
  ['no link', [new Element('button'), body], {}, null],
];
for (const [what, path, init, url] of rows) {
  calls.length = 0;
  const event = click(path, init);
  if (url === null) {
    assert.deepEqual(calls, [], what);
    assert.equal(event.defaultPrevented, init.defaultPrevented === true, what);
  } else {
    assert.deepEqual(calls, [{ cmd: 'plugin:opener|open_url', payload: { url } }], what);
    assert.equal(event.defaultPrevented, true, what);
  }
}

// Without the command channel the click keeps its default action.
delete sandbox.__shellIpc;
assert.equal(click([a('https://example.com', '_blank')]).defaultPrevented, false);
console.log('link script: ok');
