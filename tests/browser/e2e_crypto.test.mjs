// The page's end-to-end encryption modules in node: CPace against the CFRG draft's
// ristretto255/SHA-512 vectors, the vendored noble modules' imports, and the viewer's handshake
// and packets against the C++ host's (the e2e_transcript program prints a run of the C++ host
// and viewer on fixed inputs; the page's viewer must send the same bytes and open the host's).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const sourceDir = process.env.QUILLFEN_SOURCE_DIR ?? join(import.meta.dirname, '..', '..');
const staticDir = join(sourceDir, 'src', 'ui', 'static');
const load = (name) => import(pathToFileURL(join(staticDir, 'viewer', name)).href);
const { lvCat, generatorString, calculateGenerator, scalarMultVfy, cpaceScalar, CpaceParty } = await load('cpace.mjs');
const { ViewerHandshake, HandshakeError, HandshakeFailure, HOST_SHARES_BYTES } = await load('password_handshake.mjs');
const { MAX_SEALED_PLAINTEXT_BYTES } = await load('packet_sealer.mjs');

const hex = (text) => Uint8Array.from(Buffer.from(text.replace(/\s+/g, ''), 'hex'));
const toHex = (bytes) => Buffer.from(bytes).toString('hex');
const ascii = (text) => new TextEncoder().encode(text);

test('CPace matches the draft\'s ristretto255/SHA-512 vectors', () => {
  const prs = ascii('Password');
  const ci = hex('0b415f696e69746961746f720b425f726573706f6e646572');
  const sid = hex('7e4b4791d6a8ef019b936c79fb7f2c57');
  assert.equal(toHex(generatorString(prs, ci, sid)),
    '11435061636552697374726574746f3235350850617373776f726464' + '00'.repeat(100) +
    '180b415f696e69746961746f720b425f726573706f6e646572107e4b4791d6a8ef019b936c79fb7f2c57');
  assert.equal(toHex(calculateGenerator(prs, ci, sid)), '222b6b195fe84b1652badb6f6a3ae3d24341e7306967f0b8115b40d5698c7e56');

  const ya = hex('da3d23700a9e5699258aef94dc060dfda5ebb61f02a5ea77fad53f4ff0976d08');
  const yb = hex('d2316b454718c35362d83d69df6320f38578ed5984651435e2949762d900b80d');
  const initiator = new CpaceParty(prs, ci, sid, ya);
  const responder = new CpaceParty(prs, ci, sid, yb);
  assert.equal(toHex(initiator.share), 'd6bac480f2c386c394efc7c47adb9925dcd2630b64f240c50f8d0eec482b9157');
  assert.equal(toHex(responder.share), '3ea7e0b19560d7c0b0f5734f63b955286dfa8232b5ebe63324e2d9e7433f7258');
  assert.equal(toHex(scalarMultVfy(cpaceScalar(ya), responder.share)),
    '80b69a8a76457ab6a4d7f887a4bf6b55a2f80ac19c333f917a05fc9887c8b40f');
  assert.equal(toHex(initiator.initiatorIsk(ascii('ADa'), responder.share, ascii('ADb'))),
    'b69effbf61b51d56401c0f65601abe428de8206feaaf0e32198896dcae7b35cd' +
    '2b38950a39dfd5d4a79164614c2984f7daa460b588c1e80c3fa2068af7900447');

  const s = cpaceScalar(hex('7cd0e075fa7955ba52c02759a6c90dbbfc10e6d40aea8d283e407d88cf538a05'));
  assert.equal(toHex(scalarMultVfy(s, hex('2c3c6b8c4f3800e7aef6864025b4ed79bd599117e427c41bd47d93d654b4a51c'))),
    '7c13645fe790a468f62c39beb7388e541d8405d1ade69d1778c5fe3e7f6b600e');
  const refused = {
    'the draft\'s invalid encoding': hex('2b3c6b8c4f3800e7aef6864025b4ed79bd599117e427c41bd47d93d654b4a51c'),
    'the identity': new Uint8Array(32),
    'a field element past p': new Uint8Array(32).fill(0xff),
    'a negative (odd) encoding': Uint8Array.of(1, ...new Uint8Array(31)),
    'a short point': responder.share.subarray(0, 31),
    'an array, not bytes': [...responder.share],
  };
  for (const [name, point] of Object.entries(refused)) {
    assert.equal(scalarMultVfy(s, point), null, name);
    assert.equal(initiator.initiatorIsk(ascii('ADa'), point, ascii('ADb')), null, name);
  }
});

test('length prefixes are LEB128 and padding keeps short passwords in the first block', () => {
  assert.equal(toHex(lvCat(ascii('1234'), ascii('5'), new Uint8Array(0), ascii('678'))), '04313233340135000336' + '3738');
  for (const [size, prefix] of [[127, '7f'], [128, '8001'], [300, 'ac02'], [16384, '808001']]) {
    assert.equal(toHex(lvCat(new Uint8Array(size)).subarray(0, prefix.length / 2)), prefix, `${size}`);
  }
  const ci = hex('0b415f696e69746961746f720b425f726573706f6e646572');
  const sid = hex('7e4b4791d6a8ef019b936c79fb7f2c57');
  for (const [passwordBytes, stringBytes] of [[0, 170], [108, 170], [109, 171], [200, 263]]) {
    assert.equal(generatorString(new Uint8Array(passwordBytes).fill(0x70), ci, sid).length, stringBytes, `${passwordBytes}`);
  }
});

test('every import of the vendored modules and the page\'s crypto modules resolves inside the served tree', () => {
  const vendorDir = join(staticDir, 'vendor');
  const files = (dir) => readdirSync(dir, { withFileTypes: true })
    .flatMap((entry) => entry.isDirectory() ? files(join(dir, entry.name)) : [join(dir, entry.name)]);
  const modules = [...files(vendorDir).filter((f) => f.endsWith('.js')),
    ...['cpace.mjs', 'channel_keys.mjs', 'packet_sealer.mjs', 'password_handshake.mjs'].map((f) => join(staticDir, 'viewer', f))];
  let imports = 0;
  for (const file of modules) {
    // Code lines only: doc comments show imports by package name as examples.
    const code = readFileSync(file, 'utf8').split('\n').filter((line) => !/^\s*(\*|\/\/|\/\*)/.test(line)).join('\n');
    for (const [, specifier] of code.matchAll(/(?:\bfrom\s*|\bimport\s*\(?\s*)['"]([^'"]+)['"]/g)) {
      imports++;
      const where = relative(staticDir, file);
      assert.match(specifier, /^\.\.?\//, `${where} imports ${specifier}: a page cannot resolve a bare name`);
      const target = resolve(dirname(file), specifier);
      assert.ok(existsSync(target), `${where} imports ${specifier}, which is not there`);
      assert.ok(!relative(staticDir, target).startsWith('..'), `${where} imports ${specifier}, outside what is served`);
    }
  }
  assert.ok(imports > 20, 'the scan found the imports');
});

const transcriptProgram = process.env.QUILLFEN_E2E_TRANSCRIPT;
const transcript = () => {
  assert.ok(transcriptProgram, 'QUILLFEN_E2E_TRANSCRIPT names the e2e_transcript program (ctest sets it)');
  return JSON.parse(execFileSync(transcriptProgram, { encoding: 'utf8' }));
};

// The page's viewer on the inputs of one of the C++ runs.
const viewerOf = (run) => new ViewerHandshake(run.partner_id, run.viewer_password,
  { nonce: hex(run.viewer_nonce), scalar: hex(run.viewer_scalar) });

test('the page\'s viewer and the C++ host agree on every byte', async () => {
  const runs = transcript();
  assert.ok(runs.some((run) => run.viewer_confirm === null) && runs.some((run) => run.viewer_confirm !== null));
  for (const run of runs) {
    const viewer = viewerOf(run);
    assert.equal(toHex(viewer.share(hex(run.host_hello))), run.viewer_share, run.name);
    if (run.viewer_confirm === null) {
      await assert.rejects(viewer.finish(hex(run.host_shares)),
        (e) => e instanceof HandshakeError && e.failure === HandshakeFailure.WRONG_PASSWORD, run.name);
      continue;
    }
    const result = await viewer.finish(hex(run.host_shares));
    assert.equal(toHex(result.confirm), run.viewer_confirm, run.name);
    assert.equal(result.safetyCode, run.safety_code, run.name);
    assert.match(result.safetyCode, /^\d{6}$/);
    for (const packet of run.host_to_viewer) {
      assert.equal(toHex(await result.opener.open(hex(packet.sealed))), packet.plaintext, run.name);
    }
    for (const packet of run.viewer_to_host) {
      assert.equal(toHex(await result.sealer.seal(hex(packet.plaintext))), packet.sealed, run.name);
    }
  }
});

test('the page tests\' host sends the C++ host\'s bytes and opens the C++ viewer\'s packets', async () => {
  const { HostHandshake } = await import('./support/host_handshake.mjs');
  for (const run of transcript()) {
    const host = new HostHandshake(run.partner_id, run.host_passwords, {
      nonce: hex(run.host_nonce), scalars: run.host_scalars.map(hex), dummyPassword: hex(run.host_dummy_password), swapSlots: run.swap_slots,
    });
    assert.equal(toHex(host.hello()), run.host_hello, run.name);
    assert.equal(toHex(await host.answer(hex(run.viewer_share))), run.host_shares, run.name);
    if (run.viewer_confirm === null) continue;
    const result = await host.confirm(hex(run.viewer_confirm));
    assert.equal(result.safetyCode, run.safety_code, run.name);
    assert.equal(result.passwordIndex, run.host_passwords.indexOf(run.viewer_password), run.name);
    for (const packet of run.viewer_to_host) assert.equal(toHex(await result.opener.open(hex(packet.sealed))), packet.plaintext, run.name);
    for (const packet of run.host_to_viewer) assert.equal(toHex(await result.sealer.seal(hex(packet.plaintext))), packet.sealed, run.name);
  }
  const wrong = transcript().find((run) => run.viewer_confirm === null);
  const host = new HostHandshake(wrong.partner_id, wrong.host_passwords);
  await host.answer(hex(wrong.viewer_share));
  assert.equal(await host.confirm(new Uint8Array(32)), null, 'a confirmation of no password is refused');
});

test('the viewer refuses hostile host shares and steps out of order', async () => {
  const run = transcript().find((r) => r.viewer_confirm !== null);
  const genuine = hex(run.host_shares);
  const altered = (at, bytes) => {
    const copy = genuine.slice();
    copy.set(bytes, at);
    return copy;
  };
  const swappedTags = altered(64, [...genuine.subarray(96, 128), ...genuine.subarray(64, 96)]);
  const cases = {
    'the identity in slot 0': [altered(0, new Uint8Array(32)), HandshakeFailure.MALFORMED],
    'no encoding in slot 1': [altered(32, new Uint8Array(32).fill(0xff)), HandshakeFailure.MALFORMED],
    'one byte short': [genuine.subarray(0, HOST_SHARES_BYTES - 1), HandshakeFailure.MALFORMED],
    'one byte long': [Uint8Array.of(...genuine, 0), HandshakeFailure.MALFORMED],
    'not bytes': ['host shares', HandshakeFailure.MALFORMED],
    'an altered tag': [altered(64, [genuine[64] ^ 1]), HandshakeFailure.WRONG_PASSWORD],
    'the tags swapped': [swappedTags, HandshakeFailure.WRONG_PASSWORD],
  };
  const failsWith = (failure) => (e) => e instanceof HandshakeError && e.failure === failure;
  for (const [name, [shares, failure]] of Object.entries(cases)) {
    const viewer = viewerOf(run);
    viewer.share(hex(run.host_hello));
    await assert.rejects(viewer.finish(shares), failsWith(failure), name);
    await assert.rejects(viewer.finish(genuine), failsWith(HandshakeFailure.OUT_OF_ORDER), `${name}: a failure is final`);
  }

  const early = viewerOf(run);
  await assert.rejects(early.finish(genuine), failsWith(HandshakeFailure.OUT_OF_ORDER));
  const twice = viewerOf(run);
  twice.share(hex(run.host_hello));
  assert.throws(() => twice.share(hex(run.host_hello)), failsWith(HandshakeFailure.OUT_OF_ORDER));
  assert.throws(() => viewerOf(run).share(hex(run.host_hello).subarray(1)), failsWith(HandshakeFailure.MALFORMED));
});

test('the viewer\'s opener refuses replayed, skipped, cut and altered packets for good', async () => {
  const run = transcript().find((r) => r.viewer_confirm !== null);
  const packets = run.host_to_viewer.map((p) => hex(p.sealed));
  const flipped = (bytes, at) => {
    const copy = bytes.slice();
    copy[at] ^= 1;
    return copy;
  };
  const cases = {
    'a replay': [[packets[0]], packets[0]],
    'a packet skipped': [[], packets[1]],
    'the next two swapped': [[packets[0]], packets[2]],
    'a cut tag': [[], packets[0].subarray(0, packets[0].length - 1)],
    'an altered ciphertext': [[packets[0]], flipped(packets[1], 0)],
    'an altered tag': [[], flipped(packets[0], packets[0].length - 1)],
    'shorter than a tag': [[], new Uint8Array(15)],
    'larger than any packet': [[], new Uint8Array(MAX_SEALED_PLAINTEXT_BYTES + 17)],
  };
  for (const [name, [openedFirst, hostile]] of Object.entries(cases)) {
    const viewer = viewerOf(run);
    viewer.share(hex(run.host_hello));
    const { opener } = await viewer.finish(hex(run.host_shares));
    for (const packet of openedFirst) assert.ok(await opener.open(packet), name);
    assert.equal(await opener.open(hostile), null, name);
    assert.ok(opener.failed, name);
    // The genuine packet that would have come next is refused too.
    assert.equal(await opener.open(packets[openedFirst.length]), null, `${name}: a failure is final`);
  }
});

test('the viewer\'s sealer refuses an oversized packet without using up a number', async () => {
  const run = transcript().find((r) => r.viewer_confirm !== null);
  const viewer = viewerOf(run);
  viewer.share(hex(run.host_hello));
  const { sealer } = await viewer.finish(hex(run.host_shares));
  await assert.rejects(sealer.seal(new Uint8Array(MAX_SEALED_PLAINTEXT_BYTES + 1)), RangeError);
  assert.equal(toHex(await sealer.seal(hex(run.viewer_to_host[0].plaintext))), run.viewer_to_host[0].sealed);
});
