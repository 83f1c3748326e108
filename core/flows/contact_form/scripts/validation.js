// Evaluated as "(" + this text + ")(" + the text budget + ")" (text_budget.js).
((textBudget) => {
  // The reasons the page gives for refusing the send: the browser's own validation messages of
  // the chosen form, then the error boxes that form plugins show. At most three, no repeats.
  const shownEl = (el) => el.offsetParent !== null || el.getClientRects().length > 0;
  const found = [];
  const form = window.__cvForm;
  if (form && document.contains(form)) {
    for (const el of form.querySelectorAll('input, textarea, select')) {
      if (shownEl(el) && el.willValidate && !el.validity.valid) found.push(el.validationMessage);
    }
  }
  const boxes = document.querySelectorAll('.wpcf7-not-valid-tip, .wpcf7-response-output, ' +
    '[role="alert"], .invalid-feedback, .field-error, .error-message, .form-error, .errors');
  for (const el of boxes) {
    if (!shownEl(el)) continue;
    const t = String(el.innerText || '').trim();
    if (t && t.length < 200) found.push(t);
  }
  const out = [];
  for (const t of found) {
    if (t && !out.includes(t)) out.push(t);
  }
  // A page can set a message of any length: 3,000,000 characters in all.
  return out.slice(0, 3).map(textBudget(3000000)).filter(Boolean);
})
