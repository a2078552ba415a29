// Runs the OS information script and checks the global it leaves.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import vm from 'node:vm';

const sandbox = {};
sandbox.window = sandbox;
vm.createContext(sandbox);
vm.runInContext(fs.readFileSync(process.argv[2], 'utf8'), sandbox);

const info = sandbox.__shellOsInfo;
assert.deepEqual(Object.keys(info).sort(), ['arch', 'eol', 'exe_extension', 'family', 'os_type', 'platform', 'version']);
assert.equal(info.platform, 'linux');
assert.equal(info.os_type, 'linux');
assert.equal(info.family, 'unix');
assert.equal(info.exe_extension, '');
assert.equal(info.eol, '\n');
assert.equal(typeof info.version, 'string');
assert.ok(Object.isFrozen(info));
vm.runInContext("window.__shellOsInfo = { platform: 'windows' }; window.__shellOsInfo.platform = 'macos';", sandbox);
assert.equal(sandbox.__shellOsInfo, info);
assert.equal(info.platform, 'linux');
console.log('os script: ok');
