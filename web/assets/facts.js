// The Folders & types tab: the real folders behind the place names, and the
// seven kinds of file with every extension each one takes.

import { callCommand, translate } from './theme.js';
import { defineTab, make, platformText, state } from './frame.js';

const PLACES = [
  ['place.downloads', 'downloads'],
  ['place.desktop', 'desktop'],
  ['place.documents', 'documents'],
  ['place.pictures', 'pictures'],
];

/** "  "-separated extensions, each after a dot. */
export function extensionList(extensions) {
  return extensions.map((ext) => `.${ext}`).join('  ');
}

function section(title) {
  const s = make('section', 'facts-section');
  s.append(make('h3', '', translate(title)));
  return s;
}

export async function drawFacts(panel) {
  if (!state.facts) state.facts = await callCommand('get_facts');
  const facts = state.facts;

  const folders = section('facts.folders.title');
  const places = make('table', 'facts places');
  for (const [key, field] of PLACES) {
    const row = make('tr');
    const path = make('td', 'path', facts[field]);
    path.dir = 'ltr';
    row.append(make('th', '', translate(key)), path);
    places.append(row);
  }
  folders.append(make('p', 'hint', platformText('folders_hint')), places);

  const kinds = section('facts.kinds.title');
  const table = make('table', 'facts kinds');
  for (const category of facts.categories) {
    const row = make('tr');
    const exts = category.extensions.length > 0 ? make('td', 'exts', extensionList(category.extensions)) : make('td', 'exts');
    if (category.extensions.length > 0) exts.dir = 'ltr';
    else exts.append(make('i', '', translate('facts.kinds.everything_else')));
    row.append(make('th', '', translate(`folder.category.${category.name.toLowerCase()}`)), exts);
    table.append(row);
  }
  kinds.append(make('p', 'hint', translate('facts.kinds.hint')), table);

  panel.querySelector('.panel-body').replaceChildren(folders, kinds);
}

defineTab('facts', (panel) => drawFacts(panel));
