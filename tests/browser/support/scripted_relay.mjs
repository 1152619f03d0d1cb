// A relay and the host behind it played together in node, so that the page's pairing and sealed
// traffic can be tested without the real relay: the page's SECURE_CONNECT answered as a test
// says, the key exchange run with the test host's passwords, then packets both ways sealed.
// Everything the page sends is kept, raw and (once opened) as packets.
import { deserializePacket, serializePacket } from '../../../src/ui/static/viewer/packet.mjs';
import { eventually } from './eventually.mjs';
import { HostHandshake, SealedChannel } from './host_handshake.mjs';
import { startWebSocketServer } from './websocket_server.mjs';

export const WRONG_PASSWORD = 'Incorrect Partner Password.';
export const NOT_OFFERED_BY_HOST = 'The host does not offer end-to-end encryption.';

// `answer`, how SECURE_CONNECT is answered:
//   'exchange'      the exchange with a host holding `passwords`; paired with "secure": true
//                   (and `ackData` added to the ack) when the viewer proves one, else the
//                   relay's wrong-password refusal
//   'no-exchange'   the relay's refusal for a host registered without the exchange
//   'plain-pairing' paired without "secure", as a relay that paired plainly
//   'silence'       nothing: the test speaks for the relay with sendPlain
// `onPaired(relay)` runs once the page is paired, sealed.
export async function startScriptedRelay({ partnerId, passwords, answer = 'exchange', ackData = {}, onPaired = () => {} }) {
  const relay = {
    fromPage: [],  // every message the page sent, as bytes
    plainFromPage: [],  // the page's plain packets
    received: [],  // the page's sealed packets, opened
    safetyCode: null,
    channel: null,
    peer: null,
    closedByPage: false,
    // The host's packets to the page: sealed, plain as they are, or any bytes at all.
    send: (type, data, payload) => relay.channel.send(type, data, payload),
    sendPlain: (type, data = {}, payload = null) => relay.peer.send(serializePacket(type, data, payload)),
    sendRaw: (bytes) => relay.peer.send(bytes),
    waitFor: (type, count = 1) => eventually(() => {
      if (relay.received.filter((p) => p.type === type).length < count) throw new Error(`fewer than ${count} ${type} from the page`);
    }),
    waitForPlain: (type, count = 1) => eventually(() => {
      if (relay.plainFromPage.filter((p) => p.type === type).length < count) throw new Error(`fewer than ${count} plain ${type} from the page`);
    }),
  };

  const ack = (data) => relay.sendPlain('connect_partner_ack', data);
  const pairedAck = (extra) => ({ success: true, partner_id: partnerId, host_info: {}, mode: 'remote_control', ...extra });

  function onConnection(peer) {
    relay.peer = peer;
    relay.channel = null;
    let handshake = null;
    peer.onClose = () => { relay.closedByPage = true; };
    peer.onMessage = async (bytes, isText) => {
      relay.fromPage.push(Buffer.from(bytes));
      if (isText) return;
      const packet = deserializePacket(new Uint8Array(bytes));
      if (!packet) return;
      if (packet.type === 'sealed' && relay.channel) {
        relay.channel.receive(packet.payload);
        return;
      }
      relay.plainFromPage.push(packet);
      if (answer === 'silence') return;
      if (packet.type === 'secure_connect') {
        if (answer === 'no-exchange') ack({ success: false, error: NOT_OFFERED_BY_HOST });
        else if (answer === 'plain-pairing') ack(pairedAck({}));
        else {
          handshake = new HostHandshake(partnerId, passwords);
          relay.sendPlain('secure_handshake', { step: 'hello' }, handshake.hello());
        }
      } else if (packet.type === 'secure_handshake' && handshake) {
        const step = packet.data?.step;
        const shares = step === 'share' ? await handshake.answer(packet.payload) : null;
        if (shares) {
          relay.sendPlain('secure_handshake', { step: 'shares' }, shares);
          return;
        }
        const result = step === 'confirm' ? await handshake.confirm(packet.payload) : null;
        handshake = null;
        if (!result) {
          ack({ success: false, error: WRONG_PASSWORD });
          return;
        }
        relay.safetyCode = result.safetyCode;
        relay.channel = new SealedChannel(result, {
          sendSealed: (box) => relay.sendPlain('sealed', {}, box),
          onPacket: (inner) => relay.received.push(inner),
          onBroken: () => { relay.broken = true; },
        });
        ack(pairedAck({ secure: true, ...ackData }));
        await onPaired(relay);
      }
    };
  }

  const server = await startWebSocketServer(onConnection);
  relay.url = server.url;
  relay.port = server.port;
  relay.close = () => server.close();
  return relay;
}
