// Retries `check` every 100 ms until it returns without throwing, and answers what it returned;
// after `ms` the last failure is thrown.
export async function eventually(check, ms = 10000) {
  const deadline = Date.now() + ms;
  for (;;) {
    try { return await check(); } catch (e) { if (Date.now() > deadline) throw e; }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}
