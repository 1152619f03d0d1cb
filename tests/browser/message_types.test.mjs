// The message type names agree wherever they are written: the C++ codec (its enum and the wire
// strings), the viewer page's codec and the Python codec's tests. The rule: C++ knows every type;
// the page names only those it sends or reads, each under C++'s name and wire string; every type
// the Python tests send or expect is one C++ knows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, readdir } from 'node:fs/promises';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const sourceDir = process.env.QUILLFEN_SOURCE_DIR ?? join(import.meta.dirname, '..', '..');
const read = (...parts) => readFile(join(sourceDir, ...parts), 'utf8');
const withoutComments = (text) => text.replace(/\/\/[^\n]*/g, '');

// The text between `opening` and the next "};", which must be there.
function block(text, opening, file) {
  const start = text.indexOf(opening);
  assert.notEqual(start, -1, `${file} has no "${opening}"`);
  return text.slice(start + opening.length, text.indexOf('};', start));
}

const cppMembers = block(withoutComments(await read('src', 'core', 'protocol', 'message_type.hpp')), 'enum class MessageType {', 'message_type.hpp')
  .split(',').map((name) => name.trim()).filter(Boolean);
const cppWireStrings = [...block(withoutComments(await read('src', 'core', 'protocol', 'message_type.cpp')), 'kWireStrings = {', 'message_type.cpp')
  .matchAll(/"([^"]*)"/g)].map(([, wire]) => wire);
const { MessageType: pageTypes } = await import(pathToFileURL(join(sourceDir, 'src', 'ui', 'static', 'viewer', 'packet.mjs')).href);

// The types the Python tests write with packet("...") or expect as a parsed packet's type.
async function pythonTypes() {
  const dir = join(sourceDir, 'tests', 'interop');
  const names = new Set();
  for (const file of (await readdir(dir)).filter((name) => name.endsWith('.py'))) {
    const text = await readFile(join(dir, file), 'utf8');
    for (const [, name] of text.matchAll(/\bpacket\(\s*"([^"]+)"/g)) names.add(name);
    for (const [, name] of text.matchAll(/==\s*\(\s*"([^"]+)"\s*,/g)) names.add(name);
  }
  return names;
}

test('message type names agree between C++, the page and the Python tests', async (t) => {
  await t.test('C++: one wire string per member, its name in lower case, none twice', () => {
    assert.deepEqual(cppWireStrings, cppMembers.map((name) => name.toLowerCase()));
    assert.equal(new Set(cppWireStrings).size, cppWireStrings.length);
  });

  await t.test('the page: each type it names is a C++ type under the same name', () => {
    const differing = Object.entries(pageTypes)
      .filter(([name, wire]) => cppWireStrings[cppMembers.indexOf(name)] !== wire)
      .map(([name, wire]) => `${name}: '${wire}'`);
    assert.deepEqual(differing, []);
  });

  await t.test('the Python tests: each type they send or expect is a C++ type', async () => {
    const names = [...await pythonTypes()];
    assert.ok(names.includes('register_host'), `types found: ${names.join(', ')}`);
    assert.deepEqual(names.filter((name) => !cppWireStrings.includes(name)), []);
  });
});
