// The Recipes tab: every rule as a card with its switch, run, rename and
// remove buttons and, when open, its editor; adding, exporting and importing
// recipes; the clashes between rules; the folder grants a sandboxed program
// asks for before a recipe may watch.
//
// What the tab remembers between drawings (open cards, the name being edited
// with its text as typed, the editor states, the last import) lives in `tab`;
// everything else is fetched afresh on each drawing.

import { callCommand, localRecipeName, showText, translate, translatePlural } from './theme.js';
import {
  defineTab,
  make,
  platformText,
  refreshStagingCount,
  setStatus,
  showFlash,
  showRunReport,
  showTab,
  state as page,
  withBusy,
} from './frame.js';
import { drawEditor } from './editor.js';
import { captureFocus, keepPlace, placesDrawn, pressEnded, restoreFocus } from './place.js';
import { describeRule, fromEditorState, isConfigured, isolatePath, lastComponent, safetyNote, setSeparator, toEditorState, trimSpace } from './rules-text.js';

const ARMED_MS = 5000;
const NAME_MAX = 60;

const tab = {
  open: new Set(), // rule ids of open cards
  renaming: null, // the rule id whose name is being edited
  renameText: null, // the name field's text as typed, kept across drawings
  renameFresh: false, // the field is drawn for the first time: focus it and select its text
  editors: new Map(), // editor states by rule id
  imported: null, // the last import's list of `Needs`
  refusals: new Map(), // the last refusal of a card's switch, shown in the card
  counts: new Map(), // each card's last count of what it would do, shown again while it is asked anew
};

// A drawing that a newer one overtook leaves the panel to the newer one.
let generation = 0;

const byId = (id) => document.getElementById(id);
const panel = () => byId('tab-recipes');

function button(text, className, dataKey) {
  const b = make('button', className, text);
  b.type = 'button';
  if (dataKey) b.dataset.keep = dataKey;
  return b;
}

/** The command's answer as `{ value }`, or null once its error is shown in a "bad" banner. */
async function answerOrBanner(cmd, args) {
  try {
    return { value: await callCommand(cmd, args) };
  } catch (error) {
    showFlash(String(error), 'bad');
    return null;
  }
}

function cardOf(id) {
  return Array.from(panel().querySelectorAll('.card')).find((card) => card.dataset.id === id) ?? null;
}

const shownName = (rule) => localRecipeName(rule.name);

// -- folders --------------------------------------------------------------------

/** Asks the user for a folder: through the back end (which grants it) when sandboxed, else the shell's chooser. */
export async function chooseFolder(title) {
  if (page.facts?.sandboxed) return callCommand('choose_folder', { title });
  const answer = await callCommand('plugin:dialog|open', { directory: true, multiple: false, title });
  return typeof answer === 'string' ? answer : null;
}

/** Asks for each folder the rule still needs until none is left; false when the user cancelled or chose another folder. */
export async function grantFolders(rule) {
  const name = shownName(rule);
  const offered = new Set();
  for (;;) {
    const folders = await callCommand('folders_to_grant', { id: rule.id });
    if (folders.length === 0) return true;
    const folder = folders[0];
    const values = { name, folder: isolatePath(lastComponent(folder)) };
    if (offered.has(folder)) {
      showFlash(translate('grant.wrong_folder', values), 'bad');
      return false;
    }
    offered.add(folder);
    const chosen = await callCommand('choose_folder', { title: translate('grant.panel_title', values), start: folder });
    if (chosen == null) {
      showFlash(translate('grant.cancelled', values), 'bad');
      return false;
    }
  }
}

// -- the tab --------------------------------------------------------------------

const editorContext = {
  states: tab.editors,
  chooseFolder: (title) =>
    chooseFolder(title).catch((error) => {
      showFlash(String(error), 'bad');
      return null;
    }),
  slotOf: (id) => cardOf(id)?.querySelector('.edit-slot') ?? null,
  // The card stays, closed, with the focus on the name that opens it.
  closeCard(id, control) {
    return keepPlace(
      control,
      () => {
        tab.open.delete(id);
        if (tab.renaming === id) endRename();
        return drawRecipes();
      },
      { want: [keepMark(`head:${id}`)] },
    );
  },
  redrawList: (control) => keepPlace(control, drawRecipes),
};

const keepMark = (key) => `[data-keep="${CSS.escape(key)}"]`;

/** Draws the whole tab from the back end's configuration and clashes. */
export async function drawRecipes() {
  const mine = ++generation;
  const [config, conflicts, facts] = await Promise.all([
    callCommand('get_config'),
    callCommand('get_conflicts'),
    page.facts ?? callCommand('get_facts'),
  ]);
  page.config = config;
  page.conflicts = conflicts;
  page.facts = facts;
  setSeparator(facts.separator);
  const imports = tab.imported ? await importEntries(config.rules) : [];
  await pressEnded();
  if (mine !== generation) return;

  const clashing = new Set(conflicts.flatMap((c) => [c.a, c.b]));
  const cards = config.rules.map((rule) => drawCard(rule, clashing.has(rule.id)));
  const checkArea = make('section', 'check-all');
  checkArea.hidden = true;

  const root = panel();
  const kept = captureFocus(root);
  // The tab's heading, as the other tabs have, for screen readers: the list head says the rest.
  const title = make('h2', 'panel-title unseen', translate('tabs.recipes'));
  root.replaceChildren(
    ...[title, listHead(), importSection(imports), checkArea, clashSection(conflicts), loginNudge(config.rules), make('div', 'cards')].filter(Boolean),
  );
  root.querySelector('.cards').append(...cards.map((c) => c.card));
  for (const { rule, slot } of cards) if (slot) drawEditor(slot, rule, editorContext);
  restoreFocus(root, kept);
  focusFreshRename(root);
  placesDrawn();
  await fillCounts(cards, mine);
}

defineTab('recipes', () => drawRecipes());

function listHead() {
  const head = make('div', 'list-head');
  const actions = make('div', 'list-actions');
  const add = button(translate('recipes.list.add'), 'primary', 'add-rule');
  add.id = 'add-rule';
  add.addEventListener('click', () => withBusy(add, translate('busy.adding'), addRule));
  const expand = button(translate('recipes.list.expand'), 'quiet', 'expand-all');
  expand.id = 'expand-all';
  expand.addEventListener('click', () => {
    for (const rule of page.config.rules) tab.open.add(rule.id);
    drawRecipes();
  });
  const collapse = button(translate('recipes.list.collapse'), 'quiet', 'collapse-all');
  collapse.id = 'collapse-all';
  collapse.addEventListener('click', () => {
    tab.open.clear();
    endRename();
    drawRecipes();
  });
  const check = button(translate('recipes.list.check_all'), 'quiet', 'check-all');
  check.id = 'check-all';
  check.addEventListener('click', () => withBusy(check, translate('busy.checking'), checkAll));
  const exp = button(translate('recipes.list.export'), 'quiet', 'export-recipes');
  exp.id = 'export-recipes';
  exp.addEventListener('click', exportRecipes);
  const imp = button(translate('recipes.list.import'), 'quiet', 'import-recipes');
  imp.id = 'import-recipes';
  imp.addEventListener('click', importRecipes);
  actions.append(add, expand, collapse, check, exp, imp);
  head.append(make('p', 'hint', translate('recipes.list.safety')), actions);
  return head;
}

function clashSection(conflicts) {
  if (conflicts.length === 0) return null;
  const box = make('section', 'clashes');
  const list = make('ul');
  list.append(...conflicts.map((c) => make('li', '', c.sentence)));
  box.append(make('h3', '', translatePlural('recipes.clashes.title', conflicts.length)), make('p', '', translate('recipes.clashes.body')), list);
  return box;
}

function loginNudge(rules) {
  const status = page.status;
  if (!status || status.start_at_login || !rules.some((r) => r.enabled && r.mode !== 'manual')) return null;
  const box = make('p', 'nudge');
  const go = button(platformText('nudge_button'), 'link');
  go.addEventListener('click', () => showTab('settings'));
  box.append(make('span', '', platformText('login_nudge')), ' ', go);
  return box;
}

// -- cards ----------------------------------------------------------------------

function drawCard(rule, clashing) {
  const configured = isConfigured(rule);
  const open = tab.open.has(rule.id);
  const card = make('article', 'card');
  card.dataset.id = rule.id;
  card.dataset.place = `card:${rule.id}`;
  card.classList.toggle('on', rule.enabled);
  card.classList.toggle('unset', !configured);
  card.classList.toggle('open', open);
  card.classList.toggle('clashing', clashing);

  // The head is a row that opens and closes the card wherever it is clicked;
  // the keyboard and screen readers reach that through the name's own
  // disclosure button, beside the switch and the actions, never around them.
  const head = make('div', 'card-head');
  const chevron = make('span', 'chevron');
  chevron.setAttribute('aria-hidden', 'true');
  const slotId = `card-body-${idPart(rule)}`;
  const titleBlock = tab.renaming === rule.id ? renameBlock(rule) : titleOf(rule, configured, open, slotId);
  head.append(chevron, controlOf(rule, card, configured), titleBlock, actionsOf(rule));
  head.addEventListener('click', (event) => {
    if (event.target.closest('.card-control, .card-actions, .rename-row')) return;
    toggleCard(rule, head.querySelector('.card-toggle') ?? head);
  });
  card.append(head);

  let slot = null;
  if (open) {
    slot = make('div', 'edit-slot');
    slot.id = slotId;
    card.append(slot);
  }
  const would = titleBlock.querySelector('.would');
  return { rule, card, slot, would };
}

/** The rule's id as a part of an element id. */
const idPart = (rule) => String(rule.id).replace(/\s/g, '_');
const nameIdOf = (rule) => `card-name-${idPart(rule)}`;

function toggleCard(rule, control) {
  if (tab.open.has(rule.id)) {
    tab.open.delete(rule.id);
    if (tab.renaming === rule.id) endRename();
  } else {
    tab.open.add(rule.id);
    tab.editors.set(rule.id, toEditorState(rule));
  }
  keepPlace(control, drawRecipes);
}

function controlOf(rule, card, configured) {
  const box = make('div', 'card-control');
  if (rule.mode === 'manual') {
    const badge = make('span', 'manual-badge', translate('recipes.card.manual'));
    badge.title = translate('recipes.card.manual_title');
    box.append(badge);
    return box;
  }
  const label = make('label', 'switch');
  const toggle = make('input', 'toggle');
  toggle.type = 'checkbox';
  toggle.checked = rule.enabled;
  toggle.disabled = !configured;
  toggle.dataset.keep = `toggle:${rule.id}`;
  toggle.setAttribute('aria-label', shownName(rule));
  toggle.addEventListener('change', () => switchRule(rule, card, toggle));
  label.append(toggle, make('span', 'knob'));
  box.append(label);
  return box;
}

function showRefusal(card, rule) {
  const text = tab.refusals.get(rule.id);
  let line = card.querySelector('.refusal');
  if (!text) {
    line?.remove();
    return;
  }
  if (!line) {
    line = make('p', 'refusal');
    line.setAttribute('role', 'alert');
    card.querySelector('.card-title')?.append(line);
  }
  showText(line, text);
}

async function switchRule(rule, card, toggle) {
  const on = toggle.checked;
  const name = shownName(rule);
  const refuse = async (text) => {
    toggle.checked = !on;
    if (text) {
      tab.refusals.set(rule.id, text);
      showRefusal(card, rule);
      showFlash(text, 'bad');
    }
    await refreshStagingCount();
  };
  tab.refusals.delete(rule.id);
  showRefusal(card, rule);
  if (on && page.facts?.sandboxed) {
    let granted = false;
    try {
      granted = await grantFolders(rule);
    } catch (error) {
      await refuse(String(error));
      return;
    }
    if (!granted) {
      await refuse(null);
      return;
    }
  }
  let report;
  try {
    report = await callCommand('set_rule_enabled', { id: rule.id, enabled: on });
  } catch (error) {
    await refuse(String(error));
    return;
  }
  card.classList.toggle('on', on);
  rule.enabled = on;
  if (on) {
    card.querySelector('.would')?.setAttribute('hidden', '');
    showRunReport(report, (summary) => translate('status.switched_on', { name, summary }));
  } else {
    setStatus(translate('status.switched_off', { name }));
  }
  await refreshStagingCount();
}

function titleOf(rule, configured, open, slotId) {
  const block = make('div', 'card-title');
  const heading = make('h3', 'card-name');
  const toggle = button('', 'card-toggle', `head:${rule.id}`);
  toggle.setAttribute('aria-expanded', String(open));
  if (open) toggle.setAttribute('aria-controls', slotId);
  toggle.append(make('span', 'name', shownName(rule)), ' ', make('span', 'needs-setup', translate('recipes.needs_setup')));
  toggle.querySelector('.name').dir = 'auto';
  toggle.querySelector('.name').id = nameIdOf(rule);
  heading.append(toggle);
  block.append(heading, make('p', 'desc', describeRule(rule)));
  if (rule.include_junk) block.append(make('p', 'hint', translate(safetyNote(rule))));
  if (configured && !rule.enabled) {
    // The last count stands until the new one comes, so the cards below do not move meanwhile.
    const last = tab.counts.get(rule.id);
    const would = make('p', 'would', last === undefined ? '' : translatePlural(countKey(rule), last));
    would.hidden = last === undefined;
    block.append(would);
  }
  const refusal = tab.refusals.get(rule.id);
  if (refusal) {
    const line = make('p', 'refusal', refusal);
    line.setAttribute('role', 'alert');
    block.append(line);
  }
  return block;
}

function actionsOf(rule) {
  const box = make('div', 'card-actions');
  const run = button(translate(rule.mode === 'manual' ? 'recipes.card.sort_now' : 'recipes.card.run_now'), 'run-one', `run:${rule.id}`);
  run.addEventListener('click', () => runOne(rule, run));
  const rename = button(translate('recipes.card.rename'), 'rename-one', `rename:${rule.id}`);
  rename.addEventListener('click', () => {
    if (tab.renaming === rule.id) endRename();
    else startRename(rule.id);
    keepPlace(rename, drawRecipes);
  });
  box.append(run, rename);
  if (rule.preset == null) {
    const remove = button(translate('recipes.card.remove'), 'remove-one', `remove:${rule.id}`);
    remove.addEventListener('click', () => removeRule(rule, remove));
    box.append(remove);
  }
  // Every card has the same actions: each says which recipe it acts on (by
  // the name shown, which the field replaces while the name is edited).
  if (tab.renaming !== rule.id) for (const action of box.children) action.setAttribute('aria-describedby', nameIdOf(rule));
  return box;
}

async function runOne(rule, run) {
  const name = shownName(rule);
  await keepPlace(run, async () => {
    await withBusy(run, translate('busy.running'), async () => {
      try {
        const report = await callCommand('run_rule_now', { id: rule.id });
        showRunReport(report, (summary) => translate('status.ran', { name, summary }));
      } catch (error) {
        setStatus(String(error), 'warn');
      }
    });
    await refreshStagingCount();
    await drawRecipes();
  });
}

async function removeRule(rule, remove) {
  if (!remove.classList.contains('armed')) {
    remove.classList.add('armed');
    remove.textContent = translate('recipes.card.remove_armed');
    setTimeout(() => {
      if (!remove.isConnected || !remove.classList.contains('armed')) return;
      remove.classList.remove('armed');
      remove.textContent = translate('recipes.card.remove');
    }, ARMED_MS);
    return;
  }
  const name = shownName(rule);
  // The focus goes on to the card that took its place, or the one before it.
  await keepPlace(
    remove,
    async () => {
      if (!(await answerOrBanner('delete_rule', { id: rule.id }))) return;
      tab.open.delete(rule.id);
      tab.editors.delete(rule.id);
      tab.refusals.delete(rule.id);
      tab.counts.delete(rule.id);
      if (tab.renaming === rule.id) endRename();
      showFlash(translate('recipes.removed', { name }));
      await drawRecipes();
    },
    { next: ['.card-toggle', '.rename-one'], last: ['#add-rule'] },
  );
}

// -- name editing ---------------------------------------------------------------

function startRename(id) {
  tab.renaming = id;
  tab.renameText = null;
  tab.renameFresh = true;
}

function endRename() {
  tab.renaming = null;
  tab.renameText = null;
  tab.renameFresh = false;
}

/** Ends the name editing from one of its controls, the focus going back to the card's Rename. */
function leaveRename(rule, control) {
  return keepPlace(
    control,
    () => {
      endRename();
      return drawRecipes();
    },
    { want: [keepMark(`rename:${rule.id}`)] },
  );
}

function focusFreshRename(root) {
  if (!tab.renameFresh) return;
  const input = root.querySelector('.rename-input');
  if (!input) return;
  tab.renameFresh = false;
  input.focus();
  input.select();
}

function renameBlock(rule) {
  const block = make('div', 'card-title');
  const row = make('div', 'rename-row');
  const input = make('input', 'rename-input');
  input.type = 'text';
  input.maxLength = NAME_MAX;
  input.value = tab.renameText ?? shownName(rule);
  input.dir = 'auto';
  input.dataset.keep = `rename-input:${rule.id}`;
  input.setAttribute('aria-label', translate('recipes.rename.label'));
  input.addEventListener('input', () => {
    tab.renameText = input.value;
  });
  input.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    saveName(rule, input.value, input);
  });
  // Escape from the field or from one of the row's buttons.
  row.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    leaveRename(rule, event.target);
  });
  const save = button(translate('recipes.rename.save'), 'rename-save', `rename-save:${rule.id}`);
  save.addEventListener('click', () => saveName(rule, input.value, save));
  const cancel = button(translate('action.cancel'), 'rename-cancel', `rename-cancel:${rule.id}`);
  cancel.addEventListener('click', () => leaveRename(rule, cancel));
  const original = button(translate('recipes.rename.original'), 'rename-default', `rename-default:${rule.id}`);
  original.hidden = true;
  callCommand('default_recipe_name', { preset: rule.preset ?? null }).then(
    (shipped) => {
      if (typeof shipped !== 'string' || shipped === rule.name) return;
      original.hidden = false;
      original.addEventListener('click', () => saveName(rule, shipped, original, true));
    },
    () => {},
  );
  row.append(input, save, cancel, original);
  block.append(row, make('p', 'desc', describeRule(rule)));
  return block;
}

async function saveName(rule, text, control, exact = false) {
  let name = exact ? text : trimSpace(text);
  // The shown name of a shipped recipe is its translation; left as shown, the
  // stored name stays, so the recipe keeps following the interface language.
  if (!exact && name === shownName(rule)) name = rule.name;
  try {
    await callCommand('update_rule', { rule: { ...rule, name } });
  } catch (error) {
    setStatus(String(error), 'warn');
    return;
  }
  showFlash(translate('recipes.renamed'));
  await leaveRename(rule, control);
}

// -- counts and checks ----------------------------------------------------------

function countKey(rule) {
  const kind = rule.action?.kind;
  if (kind === 'rename') return 'recipes.would.rename';
  if (kind === 'stage_delete') return 'recipes.would.stage';
  return 'recipes.would.move';
}

async function fillCounts(cards, mine) {
  for (const { rule, would } of cards) {
    if (!would) continue;
    if (mine !== generation) return;
    try {
      const report = await callCommand('preview_rule', { rule });
      showText(would, translatePlural(countKey(rule), report.entries.length));
      would.hidden = false;
      tab.counts.set(rule.id, report.entries.length);
    } catch {
      // A count that cannot be had is not shown.
      would.hidden = true;
      tab.counts.delete(rule.id);
    }
    placesDrawn();
  }
}

async function checkAll() {
  const lines = [];
  for (const rule of page.config.rules) {
    if (!isConfigured(rule)) continue;
    const line = make('li', 'check-line');
    line.append(make('b', '', shownName(rule)), ' ', make('span', '', describeRule(rule)), ' ');
    try {
      const report = await callCommand('preview_rule', { rule });
      line.append(make('span', 'dim', translatePlural(countKey(rule), report.entries.length)));
    } catch (error) {
      line.append(make('span', 'dim', String(error)));
    }
    lines.push(line);
  }
  const area = panel().querySelector('.check-all');
  if (!area) return;
  const list = make('ul', 'check-list');
  list.append(...lines);
  area.replaceChildren(make('h3', '', translate('recipes.check.title')), list, make('p', 'hint', translate('editor.dryrun.untouched')));
  area.hidden = false;
}

// -- adding, export and import --------------------------------------------------

async function addRule() {
  const added = await answerOrBanner('add_rule');
  if (!added) return;
  const rule = added.value;
  tab.open.add(rule.id);
  // A recipe just added counts as being edited until it is saved or cancelled.
  tab.editors.set(rule.id, { ...toEditorState(rule), added: true });
  showFlash(translate('recipes.added', { name: shownName(rule) }));
  await drawRecipes();
}

async function exportRecipes() {
  const answer = await answerOrBanner('export_recipes', { title: translate('recipes.list.export') });
  const exported = answer?.value;
  if (exported == null) return;
  showFlash(translatePlural('recipes.exported', exported.count, { where: isolatePath(exported.path) }));
}

async function importRecipes() {
  const answer = await answerOrBanner('import_recipes', { title: translate('recipes.list.import') });
  const needs = answer?.value;
  if (needs == null) return;
  tab.imported = needs;
  showFlash(translatePlural('recipes.imported', needs.length));
  await drawRecipes();
}

/** The imported recipes still on the list, each with the folders it still lacks. */
async function importEntries(rules) {
  const present = new Map(rules.map((rule) => [rule.id, rule]));
  const kept = tab.imported.filter((needs) => present.has(needs.id));
  return Promise.all(
    kept.map(async (needs) => {
      let toGrant = [];
      try {
        toGrant = await callCommand('folders_to_grant', { id: needs.id });
      } catch {
        // Counts as nothing to grant.
      }
      return { needs, rule: present.get(needs.id), toGrant };
    }),
  );
}

function importSection(entries) {
  if (!tab.imported || entries.length === 0) return null;
  const box = make('section', 'imported');
  box.append(make('h3', '', translate('recipes.import.heading')), make('p', 'hint', translate('recipes.import.off')));
  for (const { needs, rule, toGrant } of entries) {
    const entry = make('div', 'import-entry');
    entry.append(make('b', '', shownName(rule)));
    const lines = [];
    for (const folder of needs.missing) {
      lines.push(make('p', 'warn', translate('recipes.import.missing', { folder: isolatePath(folder) })));
    }
    for (const folder of toGrant) {
      if (needs.missing.includes(folder)) continue;
      const last = isolatePath(lastComponent(folder));
      const line = make('p', 'grant-line', translate('recipes.import.needs_grant', { folder: last }));
      const grant = button(translate('recipes.import.grant'), 'small');
      grant.dataset.id = needs.id;
      grant.dataset.folder = folder;
      grant.addEventListener('click', async () => {
        const values = { name: shownName(rule), folder: last };
        try {
          const chosen = await callCommand('choose_folder', { title: translate('grant.panel_title', values), start: folder });
          if (chosen == null) showFlash(translate('grant.cancelled', values), 'bad');
        } catch (error) {
          showFlash(String(error), 'bad');
        }
        await drawRecipes();
      });
      line.append(' ', grant);
      lines.push(line);
    }
    if (lines.length === 0) lines.push(make('p', 'hint', translate('recipes.import.ready')));
    entry.append(...lines);
    box.append(entry);
  }
  const done = button(translate('recipes.import.done'), 'quiet', 'import-done');
  done.addEventListener('click', () =>
    keepPlace(
      done,
      () => {
        tab.imported = null;
        return drawRecipes();
      },
      { last: ['#import-recipes'] },
    ),
  );
  box.append(done);
  return box;
}

// -- the view a page built again shows --------------------------------------------

/** The open cards, as the page hands them to the page built when its window comes back. */
export function recipesView() {
  return { open: Array.from(tab.open) };
}

/** Opens the cards again; the next drawing shows those still on the list, with editors from the stored rules. */
export function restoreRecipesView(view) {
  if (!Array.isArray(view?.open)) return;
  tab.open.clear();
  for (const id of view.open) if (typeof id === 'string') tab.open.add(id);
}

/** Whether the tab holds input that only this page has: a name being edited, or an open editor changed from its stored rule or just added. */
export function recipesUnsaved() {
  if (tab.renaming !== null) return true;
  return (page.config?.rules ?? []).some((rule) => {
    const st = tab.open.has(rule.id) ? tab.editors.get(rule.id) : undefined;
    if (!st) return false;
    if (st.added || Object.values(st.typed ?? {}).some((text) => text !== undefined)) return true;
    return JSON.stringify(fromEditorState(rule, st)) !== JSON.stringify(rule);
  });
}
