// A host played by a second browser page: it registers with the relay using the viewer's own
// codec, runs the end-to-end key exchange the relay brings it (the host's side of it from
// host_handshake.mjs), answers a pairing with SCREEN_CONFIG and one solid-colour JPEG frame, and
// records every packet the viewer sends (sealed ones opened), so page tests can check exactly
// what the viewer said. Once paired through the exchange, everything it sends is sealed. Its
// canvas makes the images of the region updates that tests write. `secure: false` plays a host
// that does not offer the exchange.
export async function startScriptedHost(context, origin, { relayUrl, partnerId, passcode, permanentPassword = '', monitors, colour, secure = true }) {
  const page = await context.newPage();
  await page.goto(`${origin}/blank`);
  await page.evaluate(async ({ relayUrl, partnerId, passcode, permanentPassword, monitors, colour, secure }) => {
    const { serializePacket, deserializePacket } = await import('/static/viewer/packet.mjs');
    const { HostHandshake, SealedChannel } = await import('/test-support/host_handshake.mjs');
    // channel: the sealed session with the viewer, null while there is none or it is plain.
    // attempts: the exchanges under way by the relay's number; confirmed: those the viewer proved.
    const host = { received: [], socket: null, channel: null, safetyCode: null, broken: false, attempts: new Map(), confirmed: new Map() };
    window.host = host;
    host.sendPlain = (type, data, payload) => host.socket.send(serializePacket(type, data, payload));
    host.send = (type, data, payload) => (host.channel ? host.channel.send(type, data, payload) : host.sendPlain(type, data, payload));
    // One step of an exchange the relay forwards, answered as the host does.
    host.onStep = async ({ attempt, step } = {}, payload) => {
      if (typeof attempt !== 'number') return;
      const verdict = (accepted) => {
        host.attempts.delete(attempt);
        host.sendPlain('secure_verdict', { attempt, accepted });
      };
      if (step === 'start') {
        const handshake = new HostHandshake(partnerId, [passcode, permanentPassword].filter(Boolean));
        host.attempts.set(attempt, handshake);
        host.sendPlain('secure_handshake', { attempt, step: 'hello' }, handshake.hello());
      } else if (step === 'share' && host.attempts.has(attempt)) {
        const shares = await host.attempts.get(attempt).answer(payload);
        if (shares) host.sendPlain('secure_handshake', { attempt, step: 'shares' }, shares);
        else verdict(false);
      } else if (step === 'confirm' && host.attempts.has(attempt)) {
        const result = await host.attempts.get(attempt).confirm(payload);
        if (result) host.confirmed.set(attempt, result);
        verdict(result !== null);
      } else if (step === 'abandoned') {
        host.attempts.delete(attempt);
      }
    };
    host.onPaired = (data) => {
      const result = host.confirmed.get(data?.attempt);
      host.confirmed.delete(data?.attempt);
      host.safetyCode = result?.safetyCode ?? null;
      host.channel = result ? new SealedChannel(result, {
        sendSealed: (box) => host.sendPlain('sealed', {}, box),
        onPacket: (inner) => host.received.push({ type: inner.type, data: inner.data, payload: [...inner.payload] }),
        onBroken: () => { host.broken = true; },
      }) : null;
    };
    // A frame of one colour; `claimed` ({width, height}) rewrites the size in its JPEG header,
    // as a hostile host would, leaving the picture's data as it is.
    host.frame = async (width, height, fill, seq, claimed = null) => {
      const canvas = new OffscreenCanvas(width, height);
      const ctx = canvas.getContext('2d');
      ctx.fillStyle = fill;
      ctx.fillRect(0, 0, width, height);
      const jpeg = new Uint8Array(await (await canvas.convertToBlob({ type: 'image/jpeg', quality: 0.9 })).arrayBuffer());
      if (claimed) {
        const sof = jpeg.findIndex((b, i) => b === 0xff && jpeg[i + 1] === 0xc0);
        jpeg.set([claimed.height >> 8, claimed.height & 0xff, claimed.width >> 8, claimed.width & 0xff], sof + 5);
      }
      host.send('screen_frame', { width, height, orig_width: width, orig_height: height, seq, timestamp: Date.now() / 1000, bytes_len: jpeg.byteLength }, jpeg);
    };
    // An image of `width` x `height` as `type` (image/png, image/jpeg, image/webp), painted by
    // `paint`: {fill}, {halves: [left, right]} or {pattern: [dx, dy]}, whose pixel at x, y is
    // (7x + dx, 13y + dy, 5(x + y)) modulo 256, every pixel told apart from its neighbours.
    host.image = async (type, width, height, paint, quality = 0.9) => {
      const canvas = new OffscreenCanvas(width, height);
      const ctx = canvas.getContext('2d');
      if (paint.pattern) {
        const [dx, dy] = paint.pattern;
        const pixels = new ImageData(width, height);
        for (let y = 0; y < height; y += 1) {
          for (let x = 0; x < width; x += 1) {
            pixels.data.set([(7 * x + dx) & 255, (13 * y + dy) & 255, (5 * (x + y)) & 255, 255], (y * width + x) * 4);
          }
        }
        ctx.putImageData(pixels, 0, 0);
      } else if (paint.halves) {
        ctx.fillStyle = paint.halves[0];
        ctx.fillRect(0, 0, width / 2, height);
        ctx.fillStyle = paint.halves[1];
        ctx.fillRect(width / 2, 0, width - width / 2, height);
      } else {
        ctx.fillStyle = paint.fill;
        ctx.fillRect(0, 0, width, height);
      }
      return new Uint8Array(await (await canvas.convertToBlob({ type, quality })).arrayBuffer());
    };
    host.toBase64 = (bytes) => {
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return btoa(text);
    };
    host.fromBase64 = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
    host.screenConfig = (current, announced = monitors) =>
      host.send('screen_config', { monitors: announced, current_monitor: current, screen_width: 640, screen_height: 360 });
    await new Promise((resolve, reject) => {
      const socket = new WebSocket(relayUrl);
      socket.binaryType = 'arraybuffer';
      host.socket = socket;
      socket.onopen = () => host.sendPlain('register_host', {
        host_id: partnerId, passcode, permanent_password: permanentPassword, info: { monitors, os: 'Windows' }, ...(secure ? { secure_pairing: true } : {}),
      });
      socket.onerror = () => reject(new Error('scripted host cannot reach the relay'));
      socket.onmessage = async (event) => {
        const packet = deserializePacket(event.data);
        if (!packet) return;
        if (packet.type === 'register_host_ack') {
          if (packet.data.success) resolve(); else reject(new Error(packet.data.error));
          return;
        }
        if (packet.type === 'sealed') {
          if (host.channel) host.channel.receive(packet.payload);
          else host.broken = true;
          return;
        }
        host.received.push({ type: packet.type, data: packet.data, payload: [...packet.payload] });
        if (packet.type === 'secure_handshake') await host.onStep(packet.data, packet.payload);
        if (packet.type === 'partner_disconnected') host.channel = null;
        if (packet.type === 'partner_connected') {
          host.onPaired(packet.data);
          host.screenConfig(1);
          await host.frame(640, 360, colour, 1);
        }
      };
    });
  }, { relayUrl, partnerId, passcode, permanentPassword, monitors, colour, secure });

  return {
    page,
    received: (type) => page.evaluate((t) => window.host.received.filter((p) => p.type === t), type),
    send: (type, data, payload) => page.evaluate(({ type, data, payload }) => window.host.send(type, data, payload ? new Uint8Array(payload) : null), { type, data, payload }),
    // The safety code of the sealed session, null when there is none.
    safetyCode: () => page.evaluate(() => window.host.safetyCode),
    // An image made by the host page's canvas (see host.image), as bytes.
    image: async (type, width, height, paint, quality) => Buffer.from(await page.evaluate(
      async (args) => window.host.toBase64(await window.host.image(...args)), [type, width, height, paint, quality]), 'base64'),
    // Sends a payload of any size without spelling it out as JSON numbers.
    sendBytes: (type, data, bytes) => page.evaluate(({ type, data, text }) => window.host.send(type, data, window.host.fromBase64(text)),
      { type, data, text: Buffer.from(bytes).toString('base64') }),
    waitFor: (type, count = 1) => page.waitForFunction(({ t, n }) => window.host.received.filter((p) => p.type === t).length >= n, { t: type, n: count }),
    leave: () => page.evaluate(() => window.host.socket.close()),
  };
}
