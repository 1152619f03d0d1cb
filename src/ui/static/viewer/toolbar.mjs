// The session's toolbar: quality, monitor, fit or actual size, full screen, the privacy screen,
// system actions, the panel buttons and Disconnect. Commands go to the host; what changes the
// page around it is told through callbacks.
import { MessageType } from './packet.mjs';
import { presetOfFrame } from './input_mapping.mjs';
import { shorten } from '../shown_text.mjs';
import { idLookup } from '../dom.mjs';

const MAX_MONITORS_SHOWN = 32;

export class Toolbar {
  // fullScreen: the element shown full screen. screen: the remote screen, which gets the keys
  // back after a menu. panels: each panel by the id of its root, which the toolbar shows and
  // hides. onLayout(): the room for the picture changed.
  constructor(root, connection, { fullScreen, screen, panels, onLayout }) {
    this.connection = connection;
    this.el = idLookup(root);
    this.root = root;
    this.panels = panels;
    this.onLayout = onLayout;
    this.presetKnown = false;
    this.privacyReported = false;
    this.showPrivacy(false, false);
    // Properties, not listeners: each session's toolbar takes over the same controls.
    this.el('quality').onchange = () => this.connection.send(MessageType.QUALITY_CHANGE, { preset: this.el('quality').value });
    this.el('monitor').onchange = () => this.connection.send(MessageType.SWITCH_MONITOR, { monitor: Number(this.el('monitor').value) });
    this.el('scale-button').onclick = () => {
      const actual = !this.actualSize;
      this.el('scale-button').setAttribute('aria-pressed', String(actual));
      this.el('scale-button').textContent = actual ? 'Fit to window' : 'Actual size';
      this.onLayout();
    };
    this.el('fullscreen-button').onclick = async () => {
      if (document.fullscreenElement) {
        await document.exitFullscreen();
        return;
      }
      await fullScreen.requestFullscreen().catch(() => {});
      // In full screen the browser can hand Escape, Alt+Tab-like and Ctrl+W keys to the page.
      await navigator.keyboard?.lock?.().catch(() => {});
    };
    document.onfullscreenchange = () => {
      this.el('fullscreen-button').textContent = document.fullscreenElement ? 'Leave full screen' : 'Full screen';
      setTimeout(() => this.onLayout(), 50);
    };
    this.el('privacy-button').onclick = () => {
      this.connection.send(MessageType.TOGGLE_PRIVACY_SCREEN, {});
      // A host that reports the privacy screen's state corrects this guess at once.
      if (!this.privacyReported) this.showPrivacy(!this.privacyOn, false);
    };
    for (const button of root.querySelectorAll('[data-action]')) {
      button.onclick = () => {
        this.connection.send(MessageType.SYSTEM_ACTION, { action: button.dataset.action });
        this.el('actions-menu').open = false;
        screen.focus();
      };
    }
    for (const button of this.panelButtons()) {
      button.onclick = () => this.togglePanel(button.dataset.panel);
    }
    this.el('disconnect-button').onclick = () => this.connection.close();
  }

  // The privacy screen on or off. `reported`: the host said so, which it does only to a viewer
  // that asked; then the note says that the people at the host see the privacy screen.
  showPrivacy(on, reported) {
    this.privacyOn = on;
    this.privacyReported ||= reported;
    this.el('privacy-button').setAttribute('aria-pressed', String(on));
    this.el('privacy-note').hidden = !(on && reported);
  }

  // True when the picture is shown one host pixel per page pixel, false when it is fitted.
  get actualSize() {
    return this.el('scale-button').getAttribute('aria-pressed') === 'true';
  }

  // The quality preset read from the first frame drawn; after that the user's choice stands.
  showPresetOf(meta) {
    if (this.presetKnown) return;
    const preset = presetOfFrame(meta);
    if (preset) this.el('quality').value = preset;
    this.presetKnown = true;
  }

  // The host's monitors, any JSON values in an array, as choices; shown only when there are two.
  showMonitors(monitors, current) {
    const options = monitors.slice(0, MAX_MONITORS_SHOWN).filter((m) => Number.isInteger(m?.id)).map((m) => {
      const option = document.createElement('option');
      option.value = String(m.id);
      const side = (value) => (Number.isSafeInteger(value) && value > 0 ? value : '?');
      option.textContent = `${shorten(m.name ?? `Display ${m.id}`)} (${side(m.width)} × ${side(m.height)})`;
      return option;
    });
    const select = this.el('monitor');
    select.replaceChildren(...options);
    if (Number.isInteger(current)) select.value = String(current);
    this.el('monitor-field').hidden = options.length < 2;
  }

  // Counts one unread message on the button of the panel `id`; opening the panel clears it.
  countUnread(id) {
    const badge = this.panelButton(id)?.querySelector('.badge');
    if (!badge) return;
    badge.textContent = String((Number(badge.textContent) || 0) + 1);
    badge.hidden = false;
  }

  // Shows the panel `id` and hides the others, or hides it when it is open.
  togglePanel(id) {
    for (const button of this.panelButtons()) {
      const panel = this.panels[button.dataset.panel];
      const open = button.dataset.panel === id && panel.root.hidden;
      panel.root.hidden = !open;
      button.setAttribute('aria-pressed', String(open));
      if (!open) continue;
      const badge = button.querySelector('.badge');
      if (badge) {
        badge.hidden = true;
        badge.textContent = '';
      }
      panel.shown?.();
    }
    this.onLayout();
  }

  panelButtons() {
    return this.root.querySelectorAll('[data-panel]');
  }

  panelButton(id) {
    return [...this.panelButtons()].find((button) => button.dataset.panel === id);
  }
}
