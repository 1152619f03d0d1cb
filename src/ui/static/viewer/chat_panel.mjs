// The chat with the host: the messages both ways and the form to write one.
import { MessageType } from './packet.mjs';
import { appendChatRows, chatRow } from '../rows.mjs';
import { idLookup } from '../dom.mjs';

const MAX_CHAT_SHOWN = 500;

export class ChatPanel {
  // onUnread(): a message from the host arrived while the panel was hidden.
  constructor(root, connection, { onUnread }) {
    this.root = root;
    this.connection = connection;
    this.onUnread = onUnread;
    this.el = idLookup(root);
    // A property, not a listener: each session's panel takes over the same form.
    this.el('chat-form').onsubmit = (event) => {
      event.preventDefault();
      this.send(this.el('chat-input').value);
      this.el('chat-input').value = '';
    };
  }

  shown() {
    this.el('chat-input').focus();
  }

  onMessage(data) {
    this.add(data?.sender ?? 'Host', data?.text, false);
    if (this.root.hidden) this.onUnread();
  }

  send(text) {
    if (!text.trim()) return;
    this.connection.send(MessageType.CHAT_MESSAGE, { sender: 'Viewer', text, timestamp: Date.now() / 1000 });
    this.add('You', text, true);
  }

  add(sender, text, mine) {
    appendChatRows(this.el('chat-list'), [chatRow(sender, text, { mine })], MAX_CHAT_SHOWN);
  }
}
