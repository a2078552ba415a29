/** The base of the page's components: a container element, `init` to bind, `render` to redraw. */
export abstract class Component<TData = unknown> {
  protected readonly container: HTMLElement;

  constructor(container: HTMLElement) {
    this.container = container;
  }

  /** Finds the component's elements, binds its events and subscribes it to the store. */
  abstract init(): void;

  /** Redraws the component. */
  render(_data?: TData): void {}

  /** The first element inside the container that matches `selector`; fails when there is none. */
  protected $<E extends Element = HTMLElement>(selector: string): E {
    const element = this.container.querySelector<E>(selector);
    if (!element) throw new Error('Component element not found: ' + selector);
    return element;
  }
}
