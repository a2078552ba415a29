// Runs the dialog replacement script against a stand-in command channel.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import vm from 'node:vm';

const calls = [];
const errors = [];
let answer = Promise.resolve(true);
const sandbox = {
  console: { error: (...args) => errors.push(args) },
  __shellIpc: {
    invoke(cmd, payload, options) {
      // Copied into this realm, so that objects made by the script compare structurally.
      calls.push(JSON.parse(JSON.stringify({ cmd, payload, options: options ?? null })));
      return cmd === 'plugin:dialog|confirm' ? answer : Promise.reject('the box could not be shown');
    },
  },
};
sandbox.window = sandbox;
vm.createContext(sandbox);
vm.runInContext(fs.readFileSync(process.argv[2], 'utf8'), sandbox);

// alert: sends the text as a string and returns undefined at once, without waiting.
for (const [given, sent] of [['Exported 4/4 images.', 'Exported 4/4 images.'], [42, '42'], [undefined, ''], [null, 'null']]) {
  calls.length = 0;
  assert.equal(sandbox.alert(given), undefined);
  assert.deepEqual(calls, [{ cmd: 'plugin:dialog|message', payload: { message: sent }, options: null }]);
}
// A failed box is reported on the console, not thrown into the page.
await new Promise((resolve) => setTimeout(resolve, 0));
assert.equal(errors.length, 4);

// confirm: the promise of the native answer.
for (const expected of [true, false]) {
  calls.length = 0;
  answer = Promise.resolve(expected);
  const result = sandbox.confirm('Are you sure you want to clear all images?');
  assert.equal(typeof result.then, 'function');
  assert.equal(await result, expected);
  assert.deepEqual(calls, [
    { cmd: 'plugin:dialog|confirm', payload: { message: 'Are you sure you want to clear all images?' }, options: null },
  ]);
}
answer = Promise.reject('refused');
await assert.rejects(sandbox.confirm('x'), (e) => e === 'refused');

// Without the command channel confirm fails instead of hanging.
delete sandbox.__shellIpc;
await assert.rejects(sandbox.confirm('x'));
console.log('dialog script: ok');
