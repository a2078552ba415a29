import { describe, expect, it } from 'vitest';
import { produceInOrder } from './inOrder';

/** A promise settled from outside, to finish the items' work in any order. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('produceInOrder', () => {
  it('takes results in list order however the work finishes, with at most `ahead` under way', async () => {
    const work = ['a', 'b', 'c', 'd', 'e'].map((name) => ({ name, ...deferred<string>() }));
    const started: string[] = [];
    const taken: string[] = [];
    const run = produceInOrder(
      work,
      2,
      (item) => {
        started.push(item.name);
        return item.promise;
      },
      async (item, outcome) => {
        taken.push(`${item.name}:${outcome.status === 'fulfilled' ? outcome.value : String(outcome.reason)}`);
      },
    );
    expect(started).toEqual(['a', 'b']);
    work[1].resolve('B');
    await flush();
    expect(taken).toEqual([]); // b waits for a
    expect(started).toEqual(['a', 'b']);
    work[0].reject('bad a');
    await flush();
    expect(taken).toEqual(['a:bad a', 'b:B']);
    expect(started).toEqual(['a', 'b', 'c', 'd']);
    work[3].resolve('D');
    work[2].resolve('C');
    await flush();
    expect(started).toEqual(['a', 'b', 'c', 'd', 'e']);
    work[4].resolve('E');
    await run;
    expect(taken).toEqual(['a:bad a', 'b:B', 'c:C', 'd:D', 'e:E']);
  });

  it('waits for each take to end before the next, and a producer that throws counts as a failure', async () => {
    const log: string[] = [];
    await produceInOrder(
      [1, 2, 3],
      3,
      (n) => {
        if (n === 2) throw new Error('no 2');
        return Promise.resolve(n * 10);
      },
      async (n, outcome) => {
        log.push(`take ${n} ${outcome.status}`);
        await flush();
        log.push(`took ${n}`);
      },
    );
    expect(log).toEqual(['take 1 fulfilled', 'took 1', 'take 2 rejected', 'took 2', 'take 3 fulfilled', 'took 3']);
  });

  it('does nothing for an empty list', async () => {
    await produceInOrder([], 4, () => Promise.reject(new Error('never')), () => Promise.reject(new Error('never')));
  });
});
