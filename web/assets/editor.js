// The recipe editor inside an open card: which folders a rule watches, which
// files it takes, how long they wait and where they go, with the rule's
// sentence changing as the user edits, a dry run and saving.
//
// The editor's state lives in the tab (one per open card) and survives every
// redraw. A text field changes the state and the sentence in place, so typing
// never rebuilds the field under the caret; the other controls redraw the
// editor, and a redraw gives the focus and the selection back to the control
// that had them (place.js).

import { callCommand, joinList, lookupText, showText, translate, translatePlural } from './theme.js';
import { fillInto, make, platformKey, platformText, showFlash, state as page, withBusy } from './frame.js';
import { captureFocus, keepPlace, restoreFocus } from './place.js';
import {
  CATEGORIES,
  MATCH_MODES,
  STANDARD_FOLDERS,
  describeRule,
  displayFolder,
  fromEditorState,
  isolateName,
  isolatePath,
  lastComponent,
  parentOf,
  pathSeparator,
  safetyNote,
  sameFolder,
  splitWords,
  toEditorState,
  trimSpace,
} from './rules-text.js';

const DRY_RUN_LINES = 20;
const MAX_DAYS = 3650;

// -- small builders -------------------------------------------------------------

/** A page-wide id for one of the editor's elements, so its visible label can name it. */
function elementId(id, control) {
  return `ed-${String(id).replace(/\s/g, '_')}-${control}`;
}

/** The label element names the control. */
function labelFor(label, control, id, name) {
  control.id = elementId(id, name);
  label.htmlFor = control.id;
  return label;
}

/** The box is a group named by its visible label. */
function namedGroup(box, label, id, name) {
  label.id = elementId(id, name);
  box.setAttribute('role', 'group');
  box.setAttribute('aria-labelledby', label.id);
  return box;
}

function keep(el, id, control) {
  el.dataset.keep = `editor:${control}:${id}`;
  return el;
}

function section(titleKey, ...children) {
  const box = make('section', 'ed-section');
  box.append(make('h4', 'ed-title', translate(titleKey)), ...children.filter(Boolean));
  return box;
}

function hint(text) {
  return make('p', 'hint', text);
}

function choice(type, name, checked, labelText, onPick) {
  const label = make('label', 'ed-choice');
  const input = make('input');
  input.type = type;
  input.name = name;
  input.checked = checked;
  input.addEventListener('change', () => onPick(input.checked));
  label.append(input, make('span', '', labelText));
  return { label, input };
}

function textField(value, placeholderKey, onInput) {
  const input = make('input', 'ed-field');
  input.type = 'text';
  input.value = value;
  input.placeholder = translate(placeholderKey);
  input.spellcheck = false;
  input.addEventListener('input', () => onInput(input.value));
  return input;
}

function option(value, text, selected) {
  const o = make('option', '', text);
  o.value = value;
  o.selected = selected;
  return o;
}

function button(text, className) {
  const b = make('button', className, text);
  b.type = 'button';
  return b;
}

const placeholderAtStart = (text) => /^\{[a-z]+\}/.exec(text)?.[0] ?? null;

// -- the editor -------------------------------------------------------------------

/**
 * Draws the editor of the stored rule into the card's slot. `ctx` is the tab:
 * `states` (editor states by rule id), `chooseFolder(title)`, `slotOf(id)` (the
 * slot now on the page, which a redraw of the list may have replaced),
 * `closeCard(id, control)` and `redrawList(control)`, each keeping the place
 * of the control pressed.
 */
export function drawEditor(slot, rule, ctx) {
  let st = ctx.states.get(rule.id);
  if (!st) {
    st = toEditorState(rule);
    ctx.states.set(rule.id, st);
  }
  new Editor(rule, st, ctx).draw(slot);
}

class Editor {
  constructor(rule, st, ctx) {
    this.rule = rule;
    this.st = st;
    this.ctx = ctx;
    // Texts as typed: a field drawn again shows what the user wrote, not its parsed words.
    st.typed ??= {};
  }

  get id() {
    return this.rule.id;
  }

  draw(slot) {
    const kept = captureFocus(slot);
    slot.replaceChildren(this.build());
    restoreFocus(slot, kept);
  }

  /** A control changed the state: the last dry run no longer holds, and the editor is drawn again. */
  changed() {
    this.st.dryRun = null;
    const slot = this.ctx.slotOf(this.id);
    if (slot) this.draw(slot);
  }

  /** A text field changed the state: the sentence and what depends on it follow in place. */
  typed(control, text, apply) {
    this.st.typed[control] = text;
    apply(text);
    this.st.dryRun = null;
    const slot = this.ctx.slotOf(this.id);
    if (!slot) return;
    const sentence = slot.querySelector('.ed-sentence');
    if (sentence) showText(sentence, describeRule(fromEditorState(this.rule, this.st)));
    const extra = slot.querySelector('.ed-base option[data-extra]');
    if (extra) extra.textContent = this.baseLabel();
    slot.querySelector('.dryrun')?.replaceChildren();
    slot.querySelector('.dryrun')?.setAttribute('hidden', '');
  }

  field(control, computed, placeholderKey, apply) {
    const text = this.st.typed[control] ?? computed;
    return keep(
      textField(text, placeholderKey, (value) => this.typed(control, value, apply)),
      this.id,
      control,
    );
  }

  build() {
    const root = make('div', 'editor');
    const parts = [
      this.rule.preset == null ? this.runSection() : null,
      this.foldersSection(),
      this.filesSection(),
      this.destSection(),
      this.previewLine(),
      hint(translate(safetyNote(this.rule))),
      this.dryRunRow(),
      this.saveRow(),
    ];
    root.append(...parts.filter(Boolean));
    return root;
  }

  // -- when it runs

  runSection() {
    const name = `run-${this.id}`;
    const pick = (mode) => () => {
      this.st.mode = mode;
      this.changed();
    };
    const manual = choice('radio', name, this.st.mode === 'manual', translate('editor.run.manual'), pick('manual'));
    const watch = choice('radio', name, this.st.mode === 'watch', translate('editor.run.watch'), pick('watch'));
    keep(manual.input, this.id, 'run-manual');
    keep(watch.input, this.id, 'run-watch');
    return section('editor.run.title', manual.label, watch.label, hint(translate('editor.run.hint')));
  }

  // -- folders

  addWatch(folder) {
    if (folder == null || folder === '' || this.st.watches.includes(folder)) return;
    this.st.watches.push(folder);
    this.changed();
  }

  foldersSection() {
    const chips = make('div', 'chips');
    if (this.st.watches.length === 0) chips.append(make('span', 'chip empty', translate('editor.folders.none')));
    this.st.watches.forEach((watch, index) => {
      const chip = make('span', 'chip');
      const label = make('span', 'chip-label', displayFolder(watch));
      label.dir = 'ltr';
      label.title = displayFolder(watch, true);
      // Named by its tooltip alone: a name and a description of the same
      // words are read twice.
      const cross = keep(button('', 'chip-x'), this.id, `chip-x-${index}`);
      const mark = make('span', '', '×');
      mark.setAttribute('aria-hidden', 'true');
      cross.append(mark);
      cross.title = translate('editor.folders.remove');
      // The focus goes on to the folder that takes its place, else the one before, else adding one.
      const successors = [`chip-x-${index}`, `chip-x-${index - 1}`, 'folder-add'].map((control) => `[data-keep="editor:${control}:${CSS.escape(this.id)}"]`);
      cross.addEventListener('click', () =>
        keepPlace(
          cross,
          () => {
            this.st.watches.splice(index, 1);
            this.changed();
          },
          { want: successors },
        ),
      );
      chip.append(label, cross);
      chips.append(chip);
    });

    const add = keep(make('select', 'ed-select'), this.id, 'folder-add');
    add.append(option('', translate('editor.folders.add'), true), ...STANDARD_FOLDERS.map((p) => option(p, displayFolder(p), false)));
    add.setAttribute('aria-label', translate('editor.folders.add'));
    add.addEventListener('change', () => this.addWatch(add.value));

    const choose = keep(button(translate('editor.folders.choose'), 'ed-button'), this.id, 'folder-choose');
    choose.addEventListener('click', async () => {
      this.addWatch(await this.ctx.chooseFolder(translate('editor.folders.pick_title')));
    });

    const row = make('div', 'ed-row');
    row.append(add, choose);
    return section('editor.folders.title', chips, row, this.browserLine());
  }

  browserLine() {
    const browser = page.browserFolder;
    if (!browser || !this.st.watches.includes('{downloads}')) return hint(platformText('browser_none'));
    if (this.st.watches.some((w) => sameFolder(w, browser.path))) {
      return hint(translate('editor.browser.watching', { browser: browser.browser }));
    }
    const box = make('div', 'browser-offer');
    const offer = fillInto(make('p', 'hint'), lookupText(platformKey('browser_offer')), {
      browser: browser.browser,
      path: isolatePath(browser.path),
    });
    const use = keep(button(translate('editor.browser.use'), 'ed-button'), this.id, 'browser-use');
    use.addEventListener('click', () => this.addWatch(browser.path));
    box.append(offer, use, hint(translate('editor.browser.aside')));
    return box;
  }

  // -- files

  filesSection() {
    const st = this.st;
    const name = `types-${this.id}`;
    const all = choice('radio', name, st.allTypes, translate('editor.types.all'), () => {
      st.allTypes = true;
      this.changed();
    });
    const some = choice('radio', name, !st.allTypes, translate('editor.types.some'), () => {
      st.allTypes = false;
      if (st.categories.length === 0) st.categories.push('Documents');
      this.changed();
    });
    keep(all.input, this.id, 'types-all');
    keep(some.input, this.id, 'types-some');

    const boxes = make('div', 'ed-categories');
    boxes.classList.toggle('off', st.allTypes);
    for (const category of CATEGORIES) {
      const box = choice('checkbox', '', st.categories.includes(category), translate(`folder.category.${category.toLowerCase()}`), (on) => {
        st.categories = on ? [...st.categories, category] : st.categories.filter((c) => c !== category);
        this.changed();
      });
      box.input.disabled = st.allTypes;
      keep(box.input, this.id, `category-${category}`);
      boxes.append(box.label);
    }

    return section(
      'editor.files.title',
      all.label,
      some.label,
      boxes,
      this.matchField('name'),
      this.ageField(),
      this.matchField('exclude'),
      this.pdfRow(),
    );
  }

  /** The name or the exclusion field: a simple match with its mode, or the patterns as written. */
  matchField(which) {
    const st = this.st;
    const box = make('div', 'ed-field-box');
    const match = st[which];
    if (match) {
      const label = make('label', 'ed-label', translate(`editor.${which}.label`));
      const mode = keep(make('select', 'ed-select'), this.id, `${which}-mode`);
      mode.append(...MATCH_MODES.map((m) => option(m, translate(`editor.match.${m}`), m === match.mode)));
      mode.addEventListener('change', () => {
        match.mode = mode.value;
        nameWords();
        this.changed();
      });
      const words = this.field(`${which}-words`, match.words.join(', '), `editor.${which}.placeholder`, (text) => {
        match.words = splitWords(text);
      });
      // The words are named as the row reads, the label and then the chosen
      // way of matching, so that they and the choice each have a name of their own.
      const nameWords = () =>
        words.setAttribute('aria-label', `${translate(`editor.${which}.label`)} ${translate(`editor.match.${match.mode}`)}`);
      nameWords();
      const row = make('div', 'ed-row');
      row.append(mode, words);
      box.append(labelFor(label, mode, this.id, `${which}-mode`), row, hint(translate(`editor.${which}.hint`)));
      return box;
    }
    const rawKey = which === 'name' ? 'rawPatterns' : 'rawExcludes';
    const raw = this.field(`${which}-raw`, st[rawKey], 'editor.raw.placeholder', (text) => {
      st[rawKey] = text;
    });
    raw.setAttribute('aria-label', translate(`editor.${which}.raw_label`));
    box.append(
      labelFor(make('label', 'ed-label', translate(`editor.${which}.raw_label`)), raw, this.id, `${which}-raw`),
      raw,
      fillInto(make('p', 'hint'), lookupText('editor.raw.hint'), { star: make('code', '', '*') }),
    );
    return box;
  }

  ageField() {
    const st = this.st;
    const name = `age-${this.id}`;
    const any = choice('radio', name, st.anyAge, translate('editor.age.any'), () => {
      st.anyAge = true;
      this.changed();
    });
    const wait = choice('radio', name, !st.anyAge, translate('editor.age.wait'), () => {
      st.anyAge = false;
      this.changed();
    });
    keep(any.input, this.id, 'age-any');
    keep(wait.input, this.id, 'age-wait');
    const days = keep(make('input', 'ed-days'), this.id, 'age-days');
    days.type = 'number';
    days.min = '0';
    days.max = String(MAX_DAYS);
    days.step = '1';
    days.value = this.st.typed['age-days'] ?? String(st.days);
    days.disabled = st.anyAge;
    days.setAttribute('aria-label', translate('editor.age.unit'));
    days.addEventListener('input', () =>
      this.typed('age-days', days.value, (text) => {
        const n = Number(text);
        st.days = Number.isFinite(n) && n > 0 ? n : 0;
      }),
    );
    const row = make('div', 'ed-row');
    row.append(wait.label, days, make('span', '', translate('editor.age.unit')));
    const box = make('div', 'ed-field-box');
    const label = make('span', 'ed-label', translate('editor.age.label'));
    box.append(label, any.label, row, hint(translate('editor.age.hint')));
    namedGroup(box, label, this.id, 'age-label');
    return box;
  }

  pdfRow() {
    const st = this.st;
    const box = make('div', 'ed-field-box');
    const pdf = choice('checkbox', '', st.pdfText, translate('editor.pdf.label'), (on) => {
      st.pdfText = on;
      this.changed();
    });
    keep(pdf.input, this.id, 'pdf');
    box.append(pdf.label, hint(translate('editor.pdf.hint')));
    if (st.pdfText) {
      const words = this.field('pdf-words', st.pdfWords, 'editor.raw.placeholder', (text) => {
        st.pdfWords = text;
      });
      words.setAttribute('aria-label', translate('editor.pdf.words'));
      box.append(labelFor(make('label', 'ed-label', translate('editor.pdf.words')), words, this.id, 'pdf-words'), words);
      if (this.rule.preset === 'collect-money') box.append(hint(translate('editor.pdf.amount')));
    }
    return box;
  }

  // -- where they go

  /** The label of the base selector's own entry: the base as a folder, or that none is chosen yet. */
  baseLabel() {
    const base = this.st.dest.base;
    return trimSpace(base) === '' ? translate('editor.folders.none') : displayFolder(base);
  }

  destSection() {
    const kind = this.rule.action?.kind;
    if (kind === 'stage_delete') return section('editor.dest.title', hint(translate('editor.dest.staging')));
    // A rename keeps the file in its folder, so there is nowhere to choose.
    if (kind !== 'move_to' || !this.st.dest) return null;
    const dest = this.st.dest;
    const sep = pathSeparator();
    const placeholder = placeholderAtStart(dest.base);
    const rest = placeholder ? dest.base.slice(placeholder.length).replace(/^[\\/]/, '') : '';

    const base = keep(make('select', 'ed-select ed-base'), this.id, 'dest-base');
    const inWatch = dest.base.startsWith('{watch}');
    const standard = STANDARD_FOLDERS.includes(dest.base);
    base.append(option('{watch}', translate('editor.dest.same'), inWatch));
    const order = ['{downloads}', '{desktop}', '{documents}', '{pictures}'];
    base.append(...order.map((p) => option(p, displayFolder(p), dest.base === p)));
    if (!inWatch && !standard) {
      const extra = option('', this.baseLabel(), true);
      extra.dataset.extra = '';
      base.append(extra);
    }
    base.addEventListener('change', () => {
      if (base.value === '') return;
      // The sub-folder as it stands now: typing changed the base in place.
      const head = placeholderAtStart(dest.base);
      const sub = head ? trimSpace(dest.base.slice(head.length).replace(/^[\\/]/, '')) : '';
      dest.base = sub === '' ? base.value : `${base.value}${sep}${sub}`;
      this.st.typed['dest-sub'] = undefined;
      this.changed();
    });
    base.setAttribute('aria-label', translate('editor.dest.label'));

    const choose = keep(button(translate('editor.dest.choose'), 'ed-button'), this.id, 'dest-choose');
    choose.addEventListener('click', async () => {
      const chosen = await this.ctx.chooseFolder(translate('editor.dest.pick_title'));
      if (chosen == null) return;
      dest.base = chosen;
      this.st.typed['dest-sub'] = undefined;
      this.changed();
    });

    const baseRow = make('div', 'ed-row');
    baseRow.append(base, choose);
    const baseName = make('span', 'ed-label', translate('editor.dest.label'));
    baseName.id = elementId(this.id, 'dest-label');
    base.setAttribute('aria-labelledby', baseName.id);
    const box = section('editor.dest.title', baseName, baseRow);

    if (placeholder) {
      const sub = this.field('dest-sub', rest, 'editor.dest.sub_placeholder', (text) => {
        const head = placeholderAtStart(dest.base) ?? dest.base;
        const cleaned = trimSpace(text).replace(/^[\\/]+|[\\/]+$/g, '');
        dest.base = cleaned === '' ? head : `${head}${sep}${cleaned}`;
      });
      sub.setAttribute('aria-label', translate('editor.dest.sub_label'));
      box.append(labelFor(make('label', 'ed-label', translate('editor.dest.sub_label')), sub, this.id, 'dest-sub'), sub, hint(translate('editor.dest.sub_hint')));
    }

    const perType = choice('checkbox', '', dest.perType, translate('editor.dest.per_type'), (on) => {
      dest.perType = on;
      this.changed();
    });
    keep(perType.input, this.id, 'dest-per-type');
    const kinds = joinList(
      CATEGORIES.map((c) => translate(`folder.category.${c.toLowerCase()}`)),
      'plain',
    );
    box.append(perType.label, hint(kinds));

    const group = make('div', 'ed-field-box');
    const groupLabel = make('span', 'ed-label', translate('editor.group.label'));
    group.append(groupLabel);
    namedGroup(group, groupLabel, this.id, 'group-label');
    for (const value of ['none', 'year', 'month']) {
      const radio = choice('radio', `group-${this.id}`, dest.group === value, translate(`editor.group.${value}`), () => {
        dest.group = value;
        this.changed();
      });
      keep(radio.input, this.id, `group-${value}`);
      group.append(radio.label);
    }
    box.append(group);
    return box;
  }

  // -- sentence, dry run, save

  previewLine() {
    const line = make('p', 'ed-preview');
    line.append(make('b', '', translate('editor.preview.label')), ' ', make('span', 'ed-sentence', describeRule(fromEditorState(this.rule, this.st))));
    return line;
  }

  dryRunRow() {
    const box = make('div', 'ed-dryrun');
    const run = keep(button(translate('editor.dryrun.button'), 'ed-button'), this.id, 'dryrun');
    const area = make('div', 'dryrun');
    area.hidden = true;
    if (this.st.dryRun) showDryRun(area, this.st.dryRun);
    run.addEventListener('click', () =>
      withBusy(run, translate('busy.checking'), async () => {
        let report;
        try {
          report = await callCommand('preview_rule', { rule: fromEditorState(this.rule, this.st) });
        } catch (error) {
          showFlash(String(error), 'bad');
          return;
        }
        this.st.dryRun = report;
        const slot = this.ctx.slotOf(this.id);
        const live = slot?.querySelector('.dryrun');
        if (live) showDryRun(live, report);
      }),
    );
    box.append(run, area);
    return box;
  }

  saveRow() {
    const row = make('div', 'ed-row ed-actions');
    const save = keep(button(translate('editor.save'), 'primary'), this.id, 'save');
    const cancel = keep(button(translate('action.cancel'), 'ed-button'), this.id, 'cancel');
    save.addEventListener('click', () =>
      withBusy(save, translate('busy.saving'), async () => {
        try {
          await callCommand('update_rule', { rule: fromEditorState(this.rule, this.st) });
        } catch (error) {
          showFlash(String(error), 'bad');
          return;
        }
        // The card stays open and its next editor starts from the saved rule.
        this.ctx.states.delete(this.id);
        showFlash(translate('recipes.saved'));
        await this.ctx.redrawList(save);
      }),
    );
    cancel.addEventListener('click', () => {
      this.ctx.states.delete(this.id);
      this.ctx.closeCard(this.id, cancel);
    });
    row.append(save, cancel);
    return row;
  }
}

/** Fills the dry run's area with what the rule would do now. */
export function showDryRun(area, report) {
  const entries = report.entries ?? [];
  const missing = report.missing ?? [];
  const skipped = report.skipped ?? [];
  const title = entries.length > 0 ? translatePlural('editor.dryrun.title', entries.length) : translate('editor.dryrun.none');
  const list = make('ul', 'dryrun-list');
  for (const entry of entries.slice(0, DRY_RUN_LINES)) {
    const name = isolateName(lastComponent(entry.from));
    let line;
    if (entry.kind === 'would_rename') {
      line = translate('editor.dryrun.rename', { name, new: isolateName(lastComponent(entry.to)) });
    } else {
      const folder = entry.kind === 'would_stage' ? translate('tabs.staging') : isolatePath(displayFolder(parentOf(entry.to)));
      line = translate('editor.dryrun.move', { name, folder });
    }
    if (entry.why) line = translate('editor.dryrun.why', { line, word: isolateName(entry.why) });
    const item = make('li', '', line);
    item.title = translate('activity.path', { from: isolatePath(entry.from), to: isolatePath(entry.to) });
    list.append(item);
  }
  const parts = [make('p', 'dryrun-title', title), list];
  if (entries.length > DRY_RUN_LINES) parts.push(make('p', 'dim', translatePlural('editor.dryrun.more', entries.length - DRY_RUN_LINES)));
  if (missing.length > 0) parts.push(make('p', 'warn', translate('status.missing', { folders: joinList(missing.map(isolatePath), 'or') })));
  for (const skip of skipped) parts.push(make('p', 'warn', `${isolateName(skip.what)}: ${skip.sentence}`));
  parts.push(hint(translate('editor.dryrun.untouched')));
  area.replaceChildren(...parts);
  area.hidden = false;
}
