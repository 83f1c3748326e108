(() => {
  // Presses the send button of the form the fill chose; answers what it did.
  const form = window.__cvForm;
  if (!form || !document.contains(form)) return 'form not found';
  const shownEl = (el) => el.offsetParent !== null || el.getClientRects().length > 0;
  const buttons = [...form.querySelectorAll(
    'button, input[type="submit"], input[type="button"], [role="button"]')].filter(shownEl);
  const text = (b) => String(b.innerText || '').trim() || String(b.value || '').trim() ||
    String(b.getAttribute('aria-label') || '').trim();
  const sendRe = /send|submit|contact|enquir|inquir|get in touch|request|book/i;
  const isSubmit = (b) => String(b.type || '').toLowerCase() === 'submit';
  const button = buttons.find((b) => isSubmit(b) && sendRe.test(text(b))) ||
    buttons.find((b) => sendRe.test(text(b))) || buttons.find(isSubmit);
  if (button) {
    button.scrollIntoView({ block: 'center' });
    button.click();
    return 'clicked';
  }
  // Runs the form's validation and submit handlers, as a click on its button would.
  if (form instanceof HTMLFormElement && typeof form.requestSubmit === 'function') {
    form.requestSubmit();
    return 'submitted';
  }
  return 'no send button';
})()
