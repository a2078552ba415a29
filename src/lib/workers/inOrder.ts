// Work on a list with several items under way at once while the results are taken strictly in the
// list's order: `produce` runs for at most `ahead` items that have not been taken yet, and `take`
// runs for each item after the one before it has been taken, with the item's settled outcome.

export async function produceInOrder<T, R>(
  items: readonly T[],
  ahead: number,
  produce: (item: T) => Promise<R>,
  take: (item: T, outcome: PromiseSettledResult<R>) => Promise<void>,
): Promise<void> {
  const limit = Math.max(1, Math.floor(ahead));
  const outcomes: Promise<PromiseSettledResult<R>>[] = [];
  const start = (index: number) => {
    if (index < items.length) outcomes[index] = settle(() => produce(items[index]));
  };
  for (let i = 0; i < Math.min(limit, items.length); i++) start(i);
  for (let i = 0; i < items.length; i++) {
    const outcome = await outcomes[i];
    // Let go of the result before the next one is made.
    delete outcomes[i];
    start(i + limit);
    await take(items[i], outcome);
  }
}

function settle<R>(run: () => Promise<R>): Promise<PromiseSettledResult<R>> {
  let promise: Promise<R>;
  try {
    promise = run();
  } catch (error) {
    promise = Promise.reject(error);
  }
  return promise.then(
    (value) => ({ status: 'fulfilled', value }),
    (reason: unknown) => ({ status: 'rejected', reason }),
  );
}
