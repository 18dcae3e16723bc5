// Team-space templates end to end in the enterprise flavor: a member of the development company
// signs in through the real window, submits a template for review from the editor, and the
// company administrator approves one and rejects another in the development cloud; the cards
// follow. Runs with a keyring of its own (tests/account/with-keyring.sh).
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { startDevCloud } from '../../devcloud/server.mjs';
import { closeAll, logInThroughGate, newSignInSession, skipWizard, useCloudEnvironments } from './support/signin.mjs';
import { startDesktop, tempHome, waitFor } from './support/webdriver.mjs';

const ADMIN_PASSWORD = 'e2e-review-password';

describe('templates submitted for review in the team space', { timeout: 240000 }, () => {
  let desktop;
  let cloud;
  let home;
  let session;
  let adminToken;

  const text = (css) => session.execute('return document.querySelector(arguments[0])?.textContent ?? "";', [css]);
  const cardStatus = (id) => text(`[data-testid="template-card"][data-template-id="${id}"] [data-testid="template-card-status"]`);
  // What an administrator does in the company's review queue.
  const admin = async (method, path, json) => {
    const res = await fetch(cloud.urls.identity + path, {
      method,
      headers: { authorization: `Bearer ${adminToken}`, 'x-gatewyn-company-id': 'devco', 'content-type': 'application/json' },
      body: json === undefined ? undefined : JSON.stringify(json),
    });
    assert.equal(res.status, 200, `${method} ${path}`);
    return (await res.json()).data;
  };
  const review = async (title, decision, note) => {
    const waiting = await admin('GET', '/api/meterly/template-requests');
    const request = waiting.find((r) => r.template.title === title);
    assert.ok(request, `${title} waits for review: ${JSON.stringify(waiting)}`);
    await admin('POST', `/api/meterly/template-requests/${request.request_id}/review`, { decision, resolution_note: note });
  };
  const submitForReview = async (title, prompt) => {
    await session.clickOn('[data-testid="template-create"]');
    await session.sendKeys(await session.findCss('[data-testid="template-editor-title"]'), title);
    await session.sendKeys(await session.findCss('[data-testid="template-editor-description"]'), `${title}, for the team`);
    await session.sendKeys(await session.findCss('[data-testid="template-editor-prompt"]'), prompt);
    assert.equal(await text('[data-testid="template-editor-save"]'), 'Submit for review');
    await session.clickOn('[data-testid="template-editor-save"]');
    await waitFor(() => session.execute('return !document.querySelector(\'[data-testid="template-editor"]\');'), {
      what: 'the editor to close',
    });
  };
  // The template space loads again when the window gains focus, as after a visit to the browser.
  const windowRegainsFocus = () => session.execute('window.dispatchEvent(new Event("focus"));');

  before(async () => {
    home = tempHome('halvon-e2e-team-templates-');
    cloud = await startDevCloud({
      dataDir: join(home, 'cloud'),
      ports: { identity: 0, accountCentre: 0, cloud: 0 },
      env: { HALVON_DEVCLOUD_ADMIN_PASSWORD: ADMIN_PASSWORD },
    });
    const login = await fetch(cloud.urls.identity + '/api/gatewyn/auth/local/login', {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ username: 'admin', password: ADMIN_PASSWORD }),
    });
    adminToken = (await login.json()).data.access_token;
    desktop = await startDesktop();
    session = await newSignInSession(desktop, home, {
      HALVON_FAKE_BROWSER_EMAIL: 'writer@company.dev',
      HALVON_AUTH_FLAVOR: 'enterprise',
    });
    await useCloudEnvironments(session, cloud, {
      'halvon-ui': JSON.stringify({ activeMode: 'cowork', language: 'en' }),
      halvon_dev_auth_flavor: 'enterprise',
    });
    await logInThroughGate(session);
    await skipWizard(session);
    await session.clickOn('[data-testid="template-space-entry"]');
  });

  after(() => closeAll({ session, desktop, cloud, home }));

  test('an approved template is published, a rejected one says why', async () => {
    await submitForReview('Incident summary', 'Summarise the incident for the team');
    await submitForReview('Shift notes', 'Write the notes of the shift');
    for (const id of ['incident-summary', 'shift-notes'])
      await waitFor(async () => (await cardStatus(id)) === 'Waiting for review', { what: `${id} waiting for review` });

    await review('Incident summary', 'approve', 'Good to share');
    await review('Shift notes', 'reject', 'Name the audience of the notes');
    await windowRegainsFocus();
    await waitFor(async () => (await cardStatus('incident-summary')) === 'Published to the team space', {
      what: 'the approved template published',
    });
    const rejected = '[data-testid="template-card"][data-template-id="shift-notes"]';
    await waitFor(async () => (await text(rejected)).includes('See why'), { what: 'the rejected template offering its reason' });
    await session.clickOn(rejected);
    await waitFor(async () => (await text('[data-testid="template-detail"]')).includes('Name the audience of the notes'), {
      what: "the reviewer's note in the detail",
    });
  });
});
