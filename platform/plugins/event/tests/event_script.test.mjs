// Runs the event script against a stand-in page: handlers by number, delivery by event name,
// a payload that tries to end the delivery expression arrives as it was sent.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import vm from 'node:vm';

const [, , script, deliveryFile] = process.argv;
const errors = [];
const sandbox = { console: { error: (e) => errors.push(String(e)) } };
sandbox.window = sandbox;
vm.createContext(sandbox);
vm.runInContext(fs.readFileSync(script, 'utf8'), sandbox);

const events = sandbox.__shellEvents;
assert.ok(Object.isFrozen(events));
const seen = [];
const a = events.register('shell://drag-drop', (e) => seen.push(['a', e.event, e.id, e.payload]));
const b = events.register('shell://drag-drop', () => { throw new Error('broken handler'); });
const c = events.register('shell://drag-drop', (e) => seen.push(['c', e.id]));
events.register('other', () => seen.push(['other']));
assert.notEqual(a, b);

vm.runInContext(fs.readFileSync(deliveryFile, 'utf8'), sandbox);
assert.equal(seen.length, 2);
assert.deepEqual(seen[0].slice(0, 3), ['a', 'shell://drag-drop', a]);
assert.deepEqual(JSON.parse(JSON.stringify(seen[0][3])), { paths: ['/tmp/x");alert(1);("/\u2028é\u{1F600}.jpg'] });
assert.deepEqual(seen[1], ['c', c]);
assert.deepEqual(errors, ['Error: broken handler']);

events.unregister(a);
events.unregister(b);
events.unregister(c);
seen.length = 0;
vm.runInContext(fs.readFileSync(deliveryFile, 'utf8'), sandbox);
assert.deepEqual(seen, []);
vm.runInContext("window.__shellEvents = null;", sandbox);
assert.equal(sandbox.__shellEvents, events);
console.log('event script: ok');
