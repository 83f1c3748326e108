// The fill script. Evaluated as "(" + this text + ")(" + the FillValues JSON + ", () => " + the
// success test + ", " + the text budget + ")": it finds the page's contact form, fills it from
// `data`, lists every question it saw, outlines what it filled (green) and what the user still
// has to do (amber), attaches the submission listeners and returns the FillReport. Lead text
// reaches it only as the `data` argument; `successShown` is the program's own test for a
// thank-you text, `textBudget` the cut of the texts it sends back (text_budget.js).
function fillContactForm(data, successShown, textBudget) {
  // The host names that the captcha and embedded-form tests recognise, kept in one place.
  const CHALLENGE_HOST = 'challenges.cloudflare.com';
  const FORMS_HOST = 'docs.google.com';
  const SURVEY_DOMAIN = 'typeform.com';

  const GREEN = '2px solid #22c55e';
  const AMBER = '2px solid #f59e0b';

  const norm = (v) => (v == null ? '' : String(v)).toLowerCase();
  const visible = (el) =>
    !el.disabled && !el.readOnly && norm(el.type) !== 'hidden' &&
    (el.offsetParent !== null || el.getClientRects().length > 0);
  // Styled check boxes and radio buttons often sit hidden behind a drawn box.
  const shown = (el) =>
    visible(el) || !!(el.parentElement && el.parentElement.getClientRects().length > 0);
  const clean = (s) => (s == null ? '' : String(s)).replace(/\s+/g, ' ').trim();
  const shortText = (el) => (el ? clean(el.innerText != null ? el.innerText : el.textContent) : '');
  const hasControl = (el) => !!el.querySelector('input, textarea, select');
  const isForLabel = (el) => el.tagName.toLowerCase() === 'label' && el.hasAttribute('for');
  // The first label of the document for each id, gathered once: a look-up per control would
  // walk the whole document each time. A page that re-renders while it is filled gets the
  // document's own answer.
  const labelsFor = new Map();
  for (const l of document.querySelectorAll('label[for]')) {
    if (!labelsFor.has(l.htmlFor)) labelsFor.set(l.htmlFor, l);
  }
  const labelFor = (el) => {
    if (!el.id) return null;
    const known = labelsFor.get(el.id);
    if (known && known.isConnected) return known;
    try {
      return document.querySelector('label[for="' + CSS.escape(el.id) + '"]');
    } catch (e) {
      return null;
    }
  };
  const labelText = (el) => {
    let t = '';
    const lf = labelFor(el);
    if (lf) t += ' ' + shortText(lf);
    const enc = el.closest('label');
    if (enc) t += ' ' + shortText(enc);
    const prev = el.previousElementSibling;
    if (prev && /^(label|span|p|div)$/i.test(prev.tagName) && !hasControl(prev) &&
        !isForLabel(prev)) {
      const pt = shortText(prev);
      if (pt.length < 60) t += ' ' + pt;
    }
    return t;
  };
  const describe = (el) =>
    [el.name, el.id, el.placeholder, el.getAttribute('aria-label'), el.getAttribute('autocomplete'),
     labelText(el)].map(norm).join(' ');

  const kindOf = (el) => {
    const tag = el.tagName.toLowerCase();
    if (tag === 'textarea') return 'message';
    if (tag === 'select') return null;
    const type = norm(el.type);
    const d = describe(el);
    const ac = norm(el.getAttribute('autocomplete'));
    if (type === 'number') return /phone|\btel\b|telephone|mobile|cell/.test(d) ? 'phone' : null;
    if (['hidden', 'submit', 'button', 'checkbox', 'radio', 'file', 'image', 'reset', 'password',
         'search', 'date'].includes(type)) return null;
    if (type === 'email' || ac === 'email' || /e-?mail/.test(d)) return 'email';
    if (type === 'tel' || ac.startsWith('tel') ||
        /phone|\btel\b|telephone|mobile|cell|contact.?n(o|umber)/.test(d)) return 'phone';
    if (type === 'url' || /website|web.?site|\burl\b|domain/.test(d)) return 'website';
    if (ac === 'given-name' || /first.?name|fname|given.?name|forename/.test(d)) return 'first_name';
    if (ac === 'family-name' || /last.?name|lname|surname|family.?name/.test(d)) return 'last_name';
    if (ac === 'organization' || /company|business|organi[sz]ation|\bfirm\b/.test(d)) return 'company';
    if (/subject|topic|regarding|\bre\b/.test(d)) return 'subject';
    if (ac === 'name' || /name/.test(d)) return 'name';
    if (/message|comment|enquiry|inquiry|question|details/.test(d)) return 'message';
    return null;
  };

  const humanLabel = (el) => {
    const texts = [];
    const lf = labelFor(el);
    texts.push(lf ? shortText(lf) : '');
    const ids = (el.getAttribute('aria-labelledby') || '').split(/\s+/).filter(Boolean);
    texts.push(clean(ids.map((id) => shortText(document.getElementById(id))).join(' ')));
    texts.push(clean(el.getAttribute('aria-label')));
    texts.push(shortText(el.closest('label')));
    texts.push(clean(el.placeholder));
    const prev = el.previousElementSibling;
    texts.push(prev && !hasControl(prev) && !isForLabel(prev) ? shortText(prev) : '');
    if (el.tagName.toLowerCase() === 'select' && el.options.length && el.options[0].value === '')
      texts.push(clean(el.options[0].text));
    let n = String(el.name || el.id || '')
      .replace(/\[\]$/, '')
      .replace(/[-_[\]]+/g, ' ')
      .replace(/([a-z])([A-Z])/g, '$1 $2');
    n = clean(n);
    texts.push(/^(field|input|wpforms|form)?\s*\d*$/i.test(n) ? '' : n);
    return texts.find((t) => t && t.length <= 120) || '';
  };
  const optionText = (el) => {
    const lf = labelFor(el);
    const t = lf ? shortText(lf) : '';
    if (t) return t;
    const enc = shortText(el.closest('label'));
    if (enc) return enc;
    return clean(el.value);
  };
  const groupLabel = (members, name) => {
    const fs = members[0].closest('fieldset');
    const legend = fs ? [...fs.children].find((c) => c.tagName.toLowerCase() === 'legend') : null;
    const lt = shortText(legend);
    if (lt) return lt;
    let anc = members[0].parentElement;
    while (anc && !members.every((m) => anc.contains(m))) anc = anc.parentElement;
    for (let level = 0; anc && level < 3; level++, anc = anc.parentElement) {
      for (const child of anc.children) {
        if (/^(input|select|textarea)$/i.test(child.tagName) || hasControl(child)) continue;
        const t = shortText(child);
        if (t && t.length < 120) return t;
      }
    }
    return String(name || '').replace(/\[\]$/, '').replace(/[-_]+/g, ' ');
  };

  const outline = (el, style, offset) => {
    el.style.outline = style;
    el.style.outlineOffset = offset;
  };
  const boxTarget = (el) => el.closest('label') || el;
  const protoOf = (el) =>
    el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype
    : el instanceof HTMLSelectElement ? HTMLSelectElement.prototype
    : HTMLInputElement.prototype;
  // Frameworks that track their inputs listen to the native setter and these events, not to a
  // plain assignment.
  const setValue = (el, v) => {
    el.focus();
    const desc = Object.getOwnPropertyDescriptor(protoOf(el), 'value');
    if (desc && desc.set) desc.set.call(el, v);
    else el.value = v;
    for (const type of ['input', 'change', 'blur']) el.dispatchEvent(new Event(type, { bubbles: true }));
    outline(el, GREEN, '1px');
  };

  // 1. Same-site links stay in this tab: the session watches only this one.
  try {
    for (const a of document.querySelectorAll('a[target], area[target]')) {
      if (a.target !== '_self' && a.hostname === location.hostname) a.target = '_self';
    }
  } catch (e) {
    // A page that breaks this still gets filled.
  }

  // 2, 3. Candidates and the best one.
  const knownFields = (root) =>
    [...root.querySelectorAll('input, textarea, select')]
      .filter(visible)
      .map((el) => ({ el, kind: kindOf(el) }))
      .filter((f) => f.kind);
  const candidates = [...document.forms].map((form) => ({ el: form, fields: knownFields(form) }));
  if (!candidates.some((c) => c.fields.some((f) => f.kind === 'message'))) {
    const areas = [...document.querySelectorAll('textarea')].filter(visible);
    if (areas.length === 1) {
      const box = areas[0].closest('section, article, main, div') || document.body;
      candidates.push({ el: box, fields: knownFields(box) });
    }
  }
  for (const c of candidates) {
    const kinds = new Set(c.fields.map((f) => f.kind));
    c.score = (kinds.has('message') ? 10 : -100) + kinds.size;
  }
  candidates.sort((a, b) => b.score - a.score);
  const best = candidates.length && candidates[0].score > 0 ? candidates[0] : null;

  // 4. Captcha, over the whole page.
  const srcOf = (el) => norm(el.src);
  const onChallengeHost = (src) => {
    try {
      return src !== '' && new URL(src, location.href).hostname === CHALLENGE_HOST;
    } catch (e) {
      return false;
    }
  };
  const widgets = [...document.querySelectorAll('.g-recaptcha, .h-captcha, .cf-turnstile')];
  const frames = [...document.querySelectorAll('iframe')];
  const captcha = widgets.length > 0 || frames.some((f) => {
    const s = srcOf(f);
    return s.includes('recaptcha') || s.includes('hcaptcha') || onChallengeHost(s);
  });
  const challengeFrames = frames.filter((f) => {
    const s = srcOf(f);
    return s.includes('recaptcha/api2/anchor') || s.includes('recaptcha/enterprise/anchor') ||
      s.includes('hcaptcha') || onChallengeHost(s);
  });
  const captchaVisible = [...widgets, ...challengeFrames].some((el) =>
    el.getAttribute('data-size') !== 'invisible' && !el.closest('.grecaptcha-badge') &&
    !/size=invisible/.test(srcOf(el)));

  // 5. A form embedded from a provider's site.
  let embedded = null;
  const provider = frames.map(srcOf).find((s) =>
    s.includes('hsforms') || s.includes('hubspot') || s.includes(FORMS_HOST + '/forms') ||
    s.includes(SURVEY_DOMAIN) || s.includes('jotform') || s.includes('wufoo') ||
    s.includes('formstack') || s.includes('cognitoforms') || /wix.*form/.test(s));
  if (provider !== undefined) {
    embedded = /hubspot|hsforms/.test(provider) ? 'hubspot'
      : /google/.test(provider) ? 'google_forms'
      : /typeform/.test(provider) ? 'typeform'
      : /wix/.test(provider) ? 'wix'
      : 'other';
  }

  // 6. Nothing to fill.
  if (!best) {
    return {
      found: false, filled: [], missing: [], fields: [], captcha, captcha_visible: captchaVisible,
      consent_checkbox: false, embedded, url: location.href,
    };
  }

  // 7. Values by kind.
  const fullName = String(data.name == null ? '' : data.name).trim();
  const words = fullName.split(/\s+/).filter(Boolean);
  const hasLast = best.fields.some((f) => f.kind === 'last_name');
  const valueOf = {
    email: data.email, phone: data.phone, website: data.website, company: data.company,
    subject: data.subject, message: data.message, name: data.name,
    first_name: hasLast ? (words[0] || '') : fullName,
    last_name: words.slice(1).join(' '),
  };

  // 8. The known fields, in document order.
  const filled = [];
  const missing = [];
  const setEls = new Set();
  const kindOfEl = new Map(best.fields.map((f) => [f.el, f.kind]));
  let messageEl = null;
  for (const f of best.fields) {
    const again = f.kind === 'email' && /confirm|repeat|again|verify|re-?enter/.test(describe(f.el));
    if (filled.includes(f.kind) && !again) continue;
    const v = valueOf[f.kind];
    if (v == null || v === '') {
      if (f.el.required) missing.push(f.kind);
      continue;
    }
    setValue(f.el, String(v));
    setEls.add(f.el);
    if (!filled.includes(f.kind)) filled.push(f.kind);
    if (f.kind === 'message' && !messageEl) messageEl = f.el;
  }
  if (!messageEl) missing.push('message');

  // 10. Consent boxes.
  const consentRe =
    /consent|agree|privacy|terms|gdpr|popia|accept|process|personal (data|information)|store (the|my|your)/;
  const isConsentBox = (el) => norm(el.type) === 'checkbox' &&
    (el.required || el.getAttribute('aria-required') === 'true' || consentRe.test(describe(el)));
  const consentCheckbox = [...best.el.querySelectorAll('input')].some((el) => isConsentBox(el) && shown(el));

  // 11. The inventory of the chosen form.
  const entries = [];
  const groups = new Map();
  for (const el of best.el.querySelectorAll('input, textarea, select')) {
    const tag = el.tagName.toLowerCase();
    const type = tag === 'input' ? norm(el.getAttribute('type')) || 'text' : tag;
    if (['hidden', 'submit', 'button', 'reset', 'image'].includes(type)) continue;
    if (/captcha/i.test((el.name || '') + ' ' + (el.id || ''))) continue;
    const box = type === 'checkbox' || type === 'radio';
    if (box ? !shown(el) : !visible(el)) continue;
    if (box && el.name) {
      const key = type + ' ' + el.name;
      const g = groups.get(key);
      if (g) {
        g.members.push(el);
        continue;
      }
      const entry = { type, members: [el], group: true, name: el.name };
      groups.set(key, entry);
      entries.push(entry);
    } else {
      entries.push({ type, members: [el], group: false, name: el.name });
    }
  }
  const promptRe = /^[-\s]*(select|choose|please|pick)\b|^[-\s]*$/i;
  // The page's texts that the report carries: 3,000,000 characters in all.
  const carry = textBudget(3000000);
  for (const e of entries) {
    const first = e.members[0];
    const raw = e.members.length > 1 ? groupLabel(e.members, e.name)
      : e.type === 'checkbox' || e.type === 'radio' ? optionText(first)
      : humanLabel(first);
    e.fullLabel = clean(raw.replace(/\s*\*+\s*$/, '').replace(/\(required\)/i, '')) || e.type;
    e.required = e.members.some((m) => m.required || m.getAttribute('aria-required') === 'true') ||
      /\*\s*$|\(required\)/i.test(raw);
    let options = [];
    if (e.type === 'select') {
      options = [...first.options]
        .filter((o) => o.value && !o.disabled)
        .map((o) => clean(o.text))
        .filter((t) => !promptRe.test(t));
    } else if (e.group) {
      options = e.members.map(optionText);
    }
    e.options = options.filter(Boolean).slice(0, 12);
    let label = e.fullLabel;
    if (label.length > 90) {
      let cut = label.slice(0, 85);
      if (!/\s/.test(label[85])) cut = cut.replace(/\s+\S*$/, '');
      label = cut.trimEnd() + '\u2026';
    }
    e.label = carry(label) || e.type;
    e.options = e.options.map(carry).filter(Boolean);
    // 15.
    e.consent = e.type === 'checkbox' && e.members.length === 1 &&
      (e.required || isConsentBox(first));
  }

  // 16. The template's extra questions.
  const customs = (Array.isArray(data.custom) ? data.custom : [])
    .map((c) => ({
      words: norm(c && c.field).split(',').map((w) => w.trim()).filter(Boolean),
      alts: String(c && c.answer != null ? c.answer : '').split('|').map((a) => a.trim()).filter(Boolean),
    }))
    .filter((c) => c.words.length && c.alts.length);
  const pick = (choices, alts) => {
    for (const alt of alts) {
      const a = alt.toLowerCase();
      const hit = choices.find((c) => c.text.toLowerCase() === a) ||
        choices.find((c) => c.text.toLowerCase().includes(a));
      if (hit) return hit;
    }
    return null;
  };
  const textLike = ['text', 'textarea', 'email', 'tel', 'url', 'search', 'number'];
  for (const e of entries) {
    if (e.members.some((m) => setEls.has(m)) || e.type === 'checkbox' || e.consent) continue;
    const first = e.members[0];
    const hay = e.fullLabel.toLowerCase() + ' ' + describe(first);
    const answer = customs.find((c) => c.words.some((w) => hay.includes(w)));
    if (!answer) continue;
    if (e.type === 'select') {
      const choices = [...first.options]
        .filter((o) => o.value && !o.disabled)
        .map((o) => ({ text: clean(o.text), value: o.value }));
      const hit = pick(choices, answer.alts);
      if (!hit) continue;
      setValue(first, hit.value);
      setEls.add(first);
    } else if (e.type === 'radio') {
      const hit = pick(e.members.map((m) => ({ text: optionText(m), el: m })), answer.alts);
      if (!hit) continue;
      if (!hit.el.checked) hit.el.click();
      outline(boxTarget(hit.el), GREEN, '2px');
      setEls.add(hit.el);
    } else if (textLike.includes(e.type)) {
      if (first.value) continue;
      setValue(first, answer.alts[0]);
      setEls.add(first);
    } else {
      continue;
    }
    e.answered = true;
  }

  // 17. Agreeing in auto mode; marketing consent is never given.
  if (data.agree_required === true) {
    const marketingRe = /newsletter|marketing|offers|promotion|news and|updates|subscribe|mailing list/;
    for (const e of entries) {
      if (!e.consent) continue;
      const box = e.members[0];
      if (marketingRe.test(e.fullLabel.toLowerCase() + ' ' + describe(box))) continue;
      if (!box.checked) box.click();
      if (!box.checked) {
        box.checked = true;
        box.dispatchEvent(new Event('change', { bubbles: true }));
      }
      outline(boxTarget(box), GREEN, '2px');
      setEls.add(box);
    }
  }

  // 18. The report's fields, and amber marks on what is left for the user.
  const fields = entries.map((e) => {
    const first = e.members[0];
    const isFilled = e.members.some((m) => setEls.has(m));
    if (!isFilled && (e.required || e.consent)) {
      for (const m of e.members) {
        outline(e.type === 'checkbox' || e.type === 'radio' ? boxTarget(m) : m, AMBER, '2px');
      }
    }
    return {
      label: e.label,
      input: e.type,
      kind: e.consent ? 'consent' : kindOfEl.get(first) || (e.answered ? 'custom' : null),
      required: e.required,
      filled: isFilled,
      options: e.options,
    };
  });

  // 19. The submission watch: one pair of listeners per document.
  window.__cvForm = best.el;
  if (!window.__cvWatching) {
    window.__cvWatching = true;
    if (best.el.tagName.toLowerCase() === 'form') {
      best.el.addEventListener('submit', () => {
        window.__cvSubmitted = Date.now();
        // A form that posts to a new page takes this document's flags with it; the tab's
        // session storage keeps the mark for the page that follows on this site.
        try { sessionStorage.setItem('__cvSent', String(window.__cvSubmitted)); } catch (e) {}
      }, true);
    }
    best.el.addEventListener('click', (ev) => {
      const t = ev.target;
      const b = t && t.closest ? t.closest('button, input[type="submit"], [role="button"]') : null;
      if (!b) return;
      const text = b.innerText || b.value || '';
      if (norm(b.type) === 'submit' || /send|submit|contact|enquir/i.test(text)) {
        // At the first press since the last fill: whether the page already showed a thank-you
        // text, which then says nothing about this send (a page that thanks every visitor).
        if (!window.__cvClicked) {
          window.__cvSuccessAtPress = typeof successShown === 'function' ? !!successShown() : true;
        }
        window.__cvClicked = Date.now();
      }
    }, true);
  }

  // 20. Show the user where the message went.
  const focusEl = messageEl || (best.fields.length ? best.fields[0].el : null);
  if (focusEl) focusEl.scrollIntoView({ block: 'center' });
  if (messageEl) messageEl.focus();

  // 21.
  return {
    found: true, filled, missing, fields, captcha, captcha_visible: captchaVisible,
    consent_checkbox: consentCheckbox, embedded, url: location.href,
  };
}
