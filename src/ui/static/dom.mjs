// The few DOM helpers both pages use.

export const $ = (id) => document.getElementById(id);

// A message line under a form or panel: its text, marked as an error or not.
export function showMessage(element, text, isError = false) {
  element.textContent = text;
  element.classList.toggle('error', isError);
}

// Looks elements up by id inside `root`: a panel finds its own parts and nothing else.
export function idLookup(root) {
  return (id) => root.querySelector('#' + id);
}
