import { beforeEach, describe, expect, it } from 'vitest';
import { Component } from './Component';

class Probe extends Component {
  initCalls = 0;
  init(): void {
    this.initCalls += 1;
  }
  find(selector: string): Element {
    return this.$(selector);
  }
  get element(): HTMLElement {
    return this.container;
  }
}

describe('Component', () => {
  let container: HTMLElement;

  beforeEach(() => {
    document.body.innerHTML = `
      <div id="inside"><span class="a" id="first"></span><p><span class="a" id="second"></span></p></div>
      <div id="outside" class="b"></div>`;
    container = document.getElementById('inside')!;
  });

  it('only stores its container when constructed', () => {
    const probe = new Probe(container);
    expect(probe.element).toBe(container);
    expect(probe.initCalls).toBe(0);
    expect(() => probe.render()).not.toThrow();
  });

  it('finds the first matching descendant in document order', () => {
    expect(new Probe(container).find('.a').id).toBe('first');
    expect(new Probe(container).find('p .a').id).toBe('second');
  });

  it.each(['.b', '#outside', '#inside', '.missing'])(
    'fails for %s, which matches nothing inside the container',
    (selector) => {
      expect(() => new Probe(container).find(selector)).toThrowError(
        new Error('Component element not found: ' + selector),
      );
    },
  );
});
