// Mouse, wheel and keyboard on the screen canvas, sent to the host. Moves are coalesced to one
// per animation frame; buttons and keys go at once, after any pending move, so the host sees
// them in the order the user made them.
import { MessageType } from './packet.mjs';
import { WheelAccumulator, buttonName, keyData, pointerFraction } from './input_mapping.mjs';

export function attachRemoteInput(canvas, send) {
  let pendingMove = null;
  let moveScheduled = false;
  const wheel = new WheelAccumulator();
  const heldKeys = new Map();  // code -> key data, released when focus leaves the canvas

  const flushMove = () => {
    moveScheduled = false;
    if (!pendingMove) return;
    send(MessageType.MOUSE_MOVE, pendingMove);
    pendingMove = null;
  };
  const where = (event) => pointerFraction(event.clientX, event.clientY, canvas.getBoundingClientRect());

  const listeners = {
    pointermove(event) {
      const events = event.getCoalescedEvents ? event.getCoalescedEvents() : [];
      pendingMove = where(events.length ? events[events.length - 1] : event);
      if (!moveScheduled) {
        moveScheduled = true;
        requestAnimationFrame(flushMove);
      }
    },
    pointerdown(event) {
      const button = buttonName(event.button);
      if (!button) return;
      event.preventDefault();
      canvas.focus({ preventScroll: true });
      canvas.setPointerCapture(event.pointerId);
      pendingMove = null;
      send(MessageType.MOUSE_DOWN, { button, ...where(event) });
    },
    pointerup(event) {
      const button = buttonName(event.button);
      if (!button) return;
      event.preventDefault();
      flushMove();
      send(MessageType.MOUSE_UP, { button, ...where(event) });
    },
    // The host already received both clicks of a double click with the user's own timing,
    // which its desktop recognises; a mouse_dblclick on top would make it a triple click.
    contextmenu(event) { event.preventDefault(); },
    wheel(event) {
      event.preventDefault();
      wheel.add(event.deltaX, event.deltaY, event.deltaMode);
      const delta = wheel.take();
      if (delta) {
        flushMove();
        send(MessageType.MOUSE_WHEEL, delta);
      }
    },
    keydown(event) {
      if (event.isComposing) return;
      // Kept from the browser: Tab, Backspace, Ctrl+S, F5 and the like belong to the host now.
      event.preventDefault();
      const data = keyData(event);
      heldKeys.set(event.code || data.key, data);
      send(MessageType.KEY_DOWN, data);
    },
    keyup(event) {
      if (event.isComposing) return;
      event.preventDefault();
      heldKeys.delete(event.code || event.key);
      send(MessageType.KEY_UP, keyData(event));
    },
    // A key held while focus moves away would stay down on the host.
    blur() {
      for (const data of heldKeys.values()) send(MessageType.KEY_UP, data);
      heldKeys.clear();
    },
  };
  const options = { wheel: { passive: false } };
  for (const [name, handler] of Object.entries(listeners)) canvas.addEventListener(name, handler, options[name]);
  return () => {
    for (const [name, handler] of Object.entries(listeners)) canvas.removeEventListener(name, handler, options[name]);
  };
}

