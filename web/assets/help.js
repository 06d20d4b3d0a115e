// The Help tab: the promises, five steps, the questions and answers in five
// groups, and the rating link when the back end names a store page.

import { callCommand, translate } from './theme.js';
import { defineTab, make, makeButton, platformSet, platformText, showFlash, state, titledSection as section } from './frame.js';

/** The question groups: each question's number, and its answer's key where it differs by system. */
const GROUPS = [
  [1, 2, 3, 4],
  [5, 6, 7, 8],
  [9, 10, 11],
  [12, 13, 14, 15],
  [16, 17, 19], // 18 is not used
];
const PER_SYSTEM = new Set([12, 13, 17]);

function answer(n, system) {
  if (!PER_SYSTEM.has(n)) return translate(`help.faq.${n}.a`);
  const key = `help.faq.${n}.a_${system}`;
  return n === 17 ? translate(key, { label: platformText('start_at_login') }) : translate(key);
}

export function drawHelp(panel) {
  const system = platformSet();
  const parts = [];

  const promises = section('help.promises.title');
  const list = make('ul', 'promises');
  for (let n = 1; n <= 5; n += 1) list.append(make('li', '', translate(`help.promise.${n}`)));
  promises.append(list);
  parts.push(promises);

  const steps = section('help.steps.title');
  const ol = make('ol', 'steps');
  for (let n = 1; n <= 5; n += 1) {
    const body = n === 5 ? `help.step.5.body_${system}` : `help.step.${n}.body`;
    const li = make('li');
    li.append(make('b', '', translate(`help.step.${n}.title`)), make('p', '', translate(body)));
    ol.append(li);
  }
  steps.append(ol);
  parts.push(steps);

  GROUPS.forEach((questions, i) => {
    const group = section(`help.group.${i + 1}.title`);
    for (const n of questions) {
      const entry = make('details', 'faq');
      entry.dataset.question = String(n);
      // WebKit exposes a bare summary with no role and no state: it is
      // marked as the disclosure button it is, saying whether it is open.
      const question = make('summary', '', translate(`help.faq.${n}.q`));
      question.setAttribute('role', 'button');
      question.setAttribute('aria-expanded', 'false');
      entry.addEventListener('toggle', () => question.setAttribute('aria-expanded', String(entry.open)));
      entry.append(question, make('p', '', answer(n, system)));
      group.append(entry);
    }
    parts.push(group);
  });

  const page = state.reviewPage;
  if (page != null && page !== '') {
    const rate = section('help.rate.title');
    const open = makeButton(translate('help.rate.button'), 'link');
    open.id = 'rate-drawlyne';
    open.addEventListener('click', async () => {
      try {
        await callCommand('open_review_page');
      } catch (error) {
        showFlash(String(error), 'bad');
      }
    });
    rate.append(make('p', '', translate('help.rate.body')), open);
    parts.push(rate);
  }

  panel.querySelector('.panel-body').replaceChildren(...parts);
}

defineTab('help', (panel) => drawHelp(panel));
