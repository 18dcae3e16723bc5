// The cloud computer-use history: a signed-in user's past cloud tasks, page by page, with each
// task's steps (the request, the plan, the agent's goal records and the result). A new user gets
// a few example tasks; deleting one removes it for good.
import { randomBytes } from 'node:crypto';

const MIN = 60000;

function examples(userId) {
  const now = Date.now();
  const entry = (name, minutesAgo, content) => ({
    id: 'ch_' + randomBytes(5).toString('hex'),
    name,
    device_id: 'dev-cloud-1',
    user_id: userId,
    created_at: now - minutesAgo * MIN,
    updated_at: now - minutesAgo * MIN + 90000,
    content,
  });
  const step = (command, status, extra = {}) => ({
    id: 'st_' + randomBytes(4).toString('hex'),
    command,
    status,
    created_at: now - 50 * MIN,
    updated_at: now - 50 * MIN + 42500,
    mode: 'execute',
    task_model: 'basic',
    ...extra,
  });
  return [
    entry('Weekly report download', 50, [
      step('Download last week\'s sales report and save it as PDF', 'success', {
        result: 'Saved sales-week-50.pdf to the Downloads folder.',
        user_plan: [
          { step_id: '1', description: 'Open the sales dashboard' },
          { step_id: '2', description: 'Export the weekly report as PDF' },
        ],
        agent_context: {
          goal: 'Export the weekly sales report',
          goal_action_memory: [
            'Goal=Open the sales dashboard:: Actions=["click(120, 88)", "type(\\"sales\\")"], Duration=8s, Status=success',
            'Goal=Export the report:: Actions=["click(640, 410)"], Duration=12s, Status=success',
          ],
        },
      }),
    ]),
    entry('Fill in the travel form', 180, [
      step('Fill in the travel reimbursement form', 'failed', {
        failed_msg: 'The form page did not load',
        agent_context: { goal: 'Open the travel form', err_code: 12 },
      }),
    ]),
    entry('Check the calendar', 1500, [step('What is on my calendar tomorrow?', 'stopped', { result: 'Stopped by the user.' })]),
  ];
}

export default function setup(ctx) {
  const store = ctx.store('history', { users: {} });
  const entriesOf = (user) =>
    store.update((d) => {
      if (!d.users[user.id]) d.users[user.id] = { entries: examples(user.id) };
      return d.users[user.id].entries;
    });
  const userOf = (bearer) => ctx.identity.requireUser(bearer);

  ctx.route('identity', 'GET', '/api/v1/history_nosearch', ({ bearer, query }) => {
    const list = [...entriesOf(userOf(bearer))].sort((a, b) => b.updated_at - a.updated_at);
    const size = Math.min(100, Math.max(1, Number(query.page_size) || 30));
    const page = Math.max(1, Number(query.current_page) || 1);
    const chat_histories = list.slice((page - 1) * size, page * size).map(({ content: _content, ...e }) => e);
    return { json: { data: { chat_histories, total: list.length } } };
  });

  ctx.route('identity', 'GET', '/api/v1/history/:id', ({ bearer, params }) => {
    const entry = entriesOf(userOf(bearer)).find((e) => e.id === params.id);
    if (!entry) throw new ctx.HttpError(404, 'history not found');
    return { json: { data: entry } };
  });

  ctx.route('identity', 'DELETE', '/api/v1/history/:id', ({ bearer, params }) => {
    const user = userOf(bearer);
    if (!entriesOf(user).some((e) => e.id === params.id)) throw new ctx.HttpError(404, 'history not found');
    store.update((d) => {
      d.users[user.id].entries = d.users[user.id].entries.filter((e) => e.id !== params.id);
    });
    return { json: { data: null } };
  });
}
