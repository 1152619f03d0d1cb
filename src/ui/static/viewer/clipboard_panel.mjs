// Clipboard text both ways: typed here and sent to the host, and the host's shown and, where the
// browser allows it, copied to this computer.
import { MessageType } from './packet.mjs';
import { idLookup, showMessage } from '../dom.mjs';

const MAX_SHOWN_CLIPBOARD = 1024 * 1024;  // characters of the host's clipboard put in the panel

export class ClipboardPanel {
  constructor(root, connection) {
    this.root = root;
    this.connection = connection;
    this.el = idLookup(root);
    // Properties, not listeners: each session's panel takes over the same buttons.
    this.el('clipboard-send').onclick = () => {
      const text = this.el('clipboard-out').value;
      if (!text) return;
      this.connection.send(MessageType.CLIPBOARD_SYNC, { text });
      this.message('Sent to the host\'s clipboard.');
    };
    this.el('clipboard-copy').onclick = async () => {
      try {
        await navigator.clipboard.writeText(this.el('clipboard-in').value);
        this.message('Copied.');
      } catch {
        this.el('clipboard-in').select();
        this.message('The browser refused; the text is selected, copy it with the keyboard.');
      }
    };
  }

  async onHostClipboard(data) {
    const text = data?.text;
    if (typeof text !== 'string') return;
    this.el('clipboard-in').value = text.slice(0, MAX_SHOWN_CLIPBOARD);
    // Written to this computer's clipboard only when the browser allows it without asking.
    try {
      const permission = await navigator.permissions.query({ name: 'clipboard-write' });
      if (permission.state === 'granted') {
        await navigator.clipboard.writeText(text);
        this.message('The host\'s clipboard text was copied to this computer.');
        return;
      }
    } catch {
      // No permission API or no focus: the panel still shows the text and its Copy button.
    }
    this.message('New clipboard text from the host.');
  }

  message(text) {
    showMessage(this.el('clipboard-message'), text);
  }
}
