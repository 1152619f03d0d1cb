// A host played by a second browser page: it registers with the relay using the viewer's own
// codec, answers a pairing with SCREEN_CONFIG and one solid-colour JPEG frame, and records
// every packet the viewer sends, so page tests can check exactly what went over the wire.
export async function startScriptedHost(context, origin, { relayUrl, partnerId, passcode, monitors, colour }) {
  const page = await context.newPage();
  await page.goto(`${origin}/blank`);
  await page.evaluate(async ({ relayUrl, partnerId, passcode, monitors, colour }) => {
    const { serializePacket, deserializePacket } = await import('/static/viewer/packet.mjs');
    const host = { received: [], socket: null };
    window.host = host;
    host.send = (type, data, payload) => host.socket.send(serializePacket(type, data, payload));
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
    host.screenConfig = (current, announced = monitors) =>
      host.send('screen_config', { monitors: announced, current_monitor: current, screen_width: 640, screen_height: 360 });
    await new Promise((resolve, reject) => {
      const socket = new WebSocket(relayUrl);
      socket.binaryType = 'arraybuffer';
      host.socket = socket;
      socket.onopen = () => host.send('register_host', { host_id: partnerId, passcode, permanent_password: '', info: { monitors, os: 'Windows' } });
      socket.onerror = () => reject(new Error('scripted host cannot reach the relay'));
      socket.onmessage = async (event) => {
        const packet = deserializePacket(event.data);
        if (!packet) return;
        if (packet.type === 'register_host_ack') {
          if (packet.data.success) resolve(); else reject(new Error(packet.data.error));
          return;
        }
        host.received.push({ type: packet.type, data: packet.data, payload: [...packet.payload] });
        if (packet.type === 'partner_connected') {
          host.screenConfig(1);
          await host.frame(640, 360, colour, 1);
        }
      };
    });
  }, { relayUrl, partnerId, passcode, monitors, colour });

  return {
    page,
    received: (type) => page.evaluate((t) => window.host.received.filter((p) => p.type === t), type),
    send: (type, data, payload) => page.evaluate(({ type, data, payload }) => window.host.send(type, data, payload ? new Uint8Array(payload) : null), { type, data, payload }),
    waitFor: (type, count = 1) => page.waitForFunction(({ t, n }) => window.host.received.filter((p) => p.type === t).length >= n, { t: type, n: count }),
    leave: () => page.evaluate(() => window.host.socket.close()),
  };
}
