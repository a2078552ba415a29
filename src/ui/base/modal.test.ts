import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { nextTabStop, tabbableIn, watchModalLayer } from "./modal";

// The layers follow their hidden attribute through a mutation observer: let it run.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

const byId = (id: string) => document.getElementById(id) as HTMLElement;

function press(key: string, init: KeyboardEventInit = {}, target: Element = document.activeElement ?? document.body) {
  const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(event);
  return event;
}

describe("modal layers", () => {
  const onEscape = vi.fn();
  const behindKeys = vi.fn();

  beforeAll(() => {
    document.body.innerHTML = `
      <div id="behind"><button id="opener">open</button><button id="export">export</button></div>
      <div id="dialog" hidden>
        <input id="first"><input id="skipped" tabindex="-1"><input id="off" disabled>
        <div hidden><button id="hidden-inside">x</button></div>
        <span>text</span><button id="last">save</button>
      </div>
      <div id="floating" hidden><button id="in-float">pick</button></div>
      <div id="overlay" hidden><div>working</div></div>`;
    watchModalLayer(byId("dialog"), {
      keys: "trap",
      companions: [byId("floating")],
      onEscape: () => onEscape(),
    });
    watchModalLayer(byId("overlay"), { keys: "none" });
    byId("behind").addEventListener("keydown", () => behindKeys());
  });

  afterEach(async () => {
    for (const id of ["overlay", "floating", "dialog"]) byId(id).hidden = true;
    await settle();
    onEscape.mockReset();
    behindKeys.mockReset();
  });

  async function openDialogFrom(opener: HTMLElement) {
    opener.focus();
    byId("dialog").hidden = false;
    await settle();
  }

  it("lists only the controls Tab can reach, and wraps around them", () => {
    byId("dialog").hidden = false;
    const stops = tabbableIn([byId("dialog"), byId("floating")]);
    expect(stops.map((el) => el.id)).toEqual(["first", "last"]);
    byId("floating").hidden = false;
    const withFloat = tabbableIn([byId("dialog"), byId("floating")]);
    expect(withFloat.map((el) => el.id)).toEqual(["first", "last", "in-float"]);

    const table: Array<[string | null, boolean, string]> = [
      ["first", false, "last"],
      ["last", false, "in-float"],
      ["in-float", false, "first"],
      ["first", true, "in-float"],
      ["last", true, "first"],
      [null, false, "first"],
      [null, true, "in-float"],
      ["opener", false, "first"],
      ["opener", true, "in-float"],
    ];
    for (const [from, backwards, to] of table) {
      const current = from ? byId(from) : null;
      expect(nextTabStop(withFloat, current, backwards)?.id, `${from} ${backwards}`).toBe(to);
    }
    expect(nextTabStop([], null, false)).toBeNull();
  });

  it("makes the page behind an open dialog inert, focuses the dialog and lets go when it closes", async () => {
    await openDialogFrom(byId("opener"));
    expect(byId("behind").hasAttribute("inert")).toBe(true);
    expect(byId("overlay").hasAttribute("inert")).toBe(true);
    expect(byId("dialog").hasAttribute("inert")).toBe(false);
    expect(byId("floating").hasAttribute("inert")).toBe(false);
    expect(document.activeElement?.id).toBe("first");

    byId("dialog").hidden = true;
    await settle();
    for (const id of ["behind", "dialog", "floating", "overlay"]) {
      expect(byId(id).hasAttribute("inert"), id).toBe(false);
    }
    expect(document.activeElement?.id).toBe("opener");
  });

  it("keeps Tab and Shift+Tab inside the dialog", async () => {
    await openDialogFrom(byId("opener"));
    const seen: string[] = [];
    for (let i = 0; i < 3; i++) {
      expect(press("Tab").defaultPrevented).toBe(true);
      seen.push(document.activeElement!.id);
    }
    press("Tab", { shiftKey: true });
    seen.push(document.activeElement!.id);
    expect(seen).toEqual(["last", "first", "last", "first"]);
  });

  it("hands Escape to the dialog and keeps other keys from the page behind it", async () => {
    await openDialogFrom(byId("opener"));
    expect(press("Escape").defaultPrevented).toBe(true);
    expect(onEscape).toHaveBeenCalledTimes(1);
    // A key typed into the dialog's own field is the field's.
    expect(press("a", {}, byId("first")).defaultPrevented).toBe(false);
    // A key aimed behind the dialog goes nowhere.
    expect(press("Enter", {}, byId("export")).defaultPrevented).toBe(true);
    expect(behindKeys).not.toHaveBeenCalled();
  });

  it("takes every key while the overlay shows, and gives focus back when it hides", async () => {
    byId("export").focus();
    byId("overlay").hidden = false;
    await settle();
    expect(document.activeElement).toBe(document.body);
    expect(byId("behind").hasAttribute("inert")).toBe(true);
    for (const key of ["Enter", " ", "Tab", "Escape"]) {
      expect(press(key, {}, byId("export")).defaultPrevented, key).toBe(true);
    }
    expect(behindKeys).not.toHaveBeenCalled();

    byId("overlay").hidden = true;
    await settle();
    expect(byId("behind").hasAttribute("inert")).toBe(false);
    expect(document.activeElement?.id).toBe("export");
  });

  it("puts the overlay in front of an open dialog, and the dialog back after it", async () => {
    await openDialogFrom(byId("opener"));
    byId("overlay").hidden = false;
    await settle();
    expect(byId("dialog").hasAttribute("inert")).toBe(true);
    expect(byId("overlay").hasAttribute("inert")).toBe(false);
    press("Escape");
    expect(onEscape).not.toHaveBeenCalled();

    byId("overlay").hidden = true;
    await settle();
    expect(byId("dialog").hasAttribute("inert")).toBe(false);
    expect(byId("behind").hasAttribute("inert")).toBe(true);
    press("Escape");
    expect(onEscape).toHaveBeenCalledTimes(1);
  });
});
