// The Folders & types tab: the real folders behind the place names, and the
// seven kinds of file with every extension each one takes.

import { callCommand, translate } from './theme.js';
import { defineTab, make, platformText, state, titledSection as section } from './frame.js';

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

export async function drawFacts(panel) {
  if (!state.facts) state.facts = await callCommand('get_facts');
  const facts = state.facts;

  const folders = section('facts.folders.title', platformText('folders_hint'));
  const places = make('table', 'facts places');
  for (const [key, field] of PLACES) {
    const row = make('tr');
    const path = make('td', 'path', facts[field]);
    path.dir = 'ltr';
    row.append(make('th', '', translate(key)), path);
    places.append(row);
  }
  folders.append(places);

  const kinds = section('facts.kinds.title', translate('facts.kinds.hint'));
  const table = make('table', 'facts kinds');
  for (const category of facts.categories) {
    const row = make('tr');
    const exts = category.extensions.length > 0 ? make('td', 'exts', extensionList(category.extensions)) : make('td', 'exts');
    if (category.extensions.length > 0) exts.dir = 'ltr';
    else exts.append(make('i', '', translate('facts.kinds.everything_else')));
    row.append(make('th', '', translate(`folder.category.${category.name.toLowerCase()}`)), exts);
    table.append(row);
  }
  kinds.append(table);

  panel.querySelector('.panel-body').replaceChildren(folders, kinds);
}

defineTab('facts', (panel) => drawFacts(panel));
