import { describe, expect, it, vi } from "vitest";
import { hexToHsv, hsvToHex, hsvToRgbObj, hsvToRgbString, initColorPicker } from "./colorPicker";

describe("hexToHsv", () => {
  it.each([
    ["#FFFF00", { h: 60, s: 1, v: 1, a: 1 }],
    ["#808080", { h: 0, s: 0, v: 128 / 255, a: 1 }],
    ["#000000", { h: 0, s: 0, v: 0, a: 1 }],
    ["#ffffff", { h: 0, s: 0, v: 1, a: 1 }],
    ["#f00", { h: 0, s: 1, v: 1, a: 1 }],
    ["#00ff00", { h: 120, s: 1, v: 1, a: 1 }],
    ["#0000FF", { h: 240, s: 1, v: 1, a: 1 }],
    // red largest with green below blue: the hue wraps into the last sector
    ["#ff00ff", { h: 300, s: 1, v: 1, a: 1 }],
    ["#ff000080", { h: 0, s: 1, v: 1, a: 128 / 255 }],
  ])("reads %s", (hex, expected) => {
    const hsva = hexToHsv(hex)!;
    expect(hsva.h).toBeCloseTo(expected.h, 10);
    expect(hsva.s).toBeCloseTo(expected.s, 10);
    expect(hsva.v).toBeCloseTo(expected.v, 10);
    expect(hsva.a).toBeCloseTo(expected.a, 10);
  });

  it.each(["FFFF00", "#123456789", "#ggg", "#12", "", "#12345", "rgb(0,0,0)"])(
    "rejects %j",
    (text) => {
      expect(hexToHsv(text)).toBeNull();
    },
  );
});

describe("hsvToHex", () => {
  it.each([
    [[0, 1, 1, 1], "#ff0000"],
    [[0, 1, 1, 0.5], "#ff000080"],
    [[0, 1, 1, 0], "#ff000000"],
    [[60, 1, 1, 1], "#ffff00"],
    [[240, 1, 1, 1], "#0000ff"],
    [[0, 0, 0, 1], "#000000"],
    [[0, 0, 128 / 255, 1], "#808080"],
  ] as Array<[[number, number, number, number], string]>)("writes %j as %s", ([h, s, v, a], hex) => {
    expect(hsvToHex(h, s, v, a)).toBe(hex);
  });

  it("treats hue 360 as hue 0", () => {
    for (const [s, v, a] of [
      [1, 1, 1],
      [0.5, 0.7, 0.3],
      [0.2, 1, 1],
    ]) {
      expect(hsvToHex(360, s, v, a)).toBe(hsvToHex(0, s, v, a));
    }
  });

  it.each(["#ffff00", "#808080", "#12ab9f", "#7b2cbf", "#ff000080", "#00000000"])(
    "round-trips %s",
    (hex) => {
      const { h, s, v, a } = hexToHsv(hex)!;
      expect(hsvToHex(h, s, v, a)).toBe(hex);
    },
  );

  it("gives the pure hue as numbers and as rgb() text", () => {
    expect(hsvToRgbObj(120, 1, 1)).toEqual({ r: 0, g: 255, b: 0 });
    expect(hsvToRgbString(60, 1, 1)).toBe("rgb(255, 255, 0)");
  });
});

describe("initColorPicker", () => {
  const SAT = { left: 10, top: 20, width: 200, height: 150 };
  const HUE = { left: 10, top: 180, width: 200, height: 16 };
  const ALPHA = { left: 10, top: 210, width: 200, height: 16 };

  function withRect(el: HTMLElement, r: { left: number; top: number; width: number; height: number }) {
    el.getBoundingClientRect = () =>
      ({
        ...r,
        x: r.left,
        y: r.top,
        right: r.left + r.width,
        bottom: r.top + r.height,
        toJSON: () => r,
      }) as DOMRect;
    return el;
  }

  function setup(initialHex?: string) {
    const make = () => document.createElement("div");
    const parts = {
      picker: make(),
      sat: withRect(make(), SAT),
      cur: make(),
      hue: withRect(make(), HUE),
      hueCur: make(),
      alpha: withRect(make(), ALPHA),
      alphaCur: make(),
    };
    const onChange = vi.fn<(hex: string) => void>();
    const api = initColorPicker(
      parts.picker,
      parts.sat,
      parts.cur,
      parts.hue,
      parts.hueCur,
      parts.alpha,
      parts.alphaCur,
      onChange,
      initialHex,
    );
    return { ...parts, onChange, api };
  }

  const press = (el: HTMLElement, x: number, y: number) =>
    el.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, clientX: x, clientY: y }));
  const move = (x: number, y: number) =>
    window.dispatchEvent(new MouseEvent("mousemove", { clientX: x, clientY: y }));
  const release = () => window.dispatchEvent(new MouseEvent("mouseup"));

  it("applies the initial colour without reporting it", () => {
    const p = setup();
    expect(p.api.el).toBe(p.picker);
    expect(p.onChange).not.toHaveBeenCalled();
    expect(p.cur.style.left).toBe("0%");
    expect(p.cur.style.top).toBe("100%");
    expect(p.hueCur.style.left).toBe("0%");
    expect(p.alphaCur.style.left).toBe("100%");
    expect(p.sat.style.backgroundColor).toBe("rgb(255, 0, 0)");
    expect(p.alpha.style.getPropertyValue("--alpha-color")).toBe("#000000");
  });

  it("setColor moves the cursors, reports nothing and ignores bad text", () => {
    const p = setup();
    p.api.setColor("#FFFF00");
    expect(p.hueCur.style.left).toBe(`${(60 / 360) * 100}%`);
    expect(p.cur.style.left).toBe("100%");
    expect(p.cur.style.top).toBe("0%");
    expect(p.sat.style.backgroundColor).toBe("rgb(255, 255, 0)");
    expect(p.alpha.style.getPropertyValue("--alpha-color")).toBe("#ffff00");

    for (const bad of ["00FF00", "#123456789"]) p.api.setColor(bad);
    expect(p.hueCur.style.left).toBe(`${(60 / 360) * 100}%`);
    expect(p.onChange).not.toHaveBeenCalled();
  });

  it("a press in the top-right corner then the middle of the alpha bar reports #ff0000 then #ff000080", () => {
    const p = setup();
    press(p.sat, SAT.left + SAT.width, SAT.top);
    release();
    expect(p.onChange).toHaveBeenCalledTimes(1);
    expect(p.onChange).toHaveBeenLastCalledWith("#ff0000");

    press(p.alpha, ALPHA.left + ALPHA.width / 2, ALPHA.top + 8);
    release();
    expect(p.onChange).toHaveBeenCalledTimes(2);
    expect(p.onChange).toHaveBeenLastCalledWith("#ff000080");
    expect(p.alphaCur.style.left).toBe("50%");
  });

  it("holds the coordinates at the area's edges while a drag leaves it, and stops at release", () => {
    const p = setup("#ff0000");
    press(p.sat, SAT.left + 100, SAT.top + 50);
    move(SAT.left - 500, SAT.top + 50); // past the left edge: saturation 0
    expect(p.cur.style.left).toBe("0%");
    move(SAT.left + 100, SAT.top + 9999); // past the bottom edge: value 0
    expect(p.onChange).toHaveBeenLastCalledWith("#000000");
    expect(p.cur.style.top).toBe("100%");
    const reports = p.onChange.mock.calls.length;
    expect(reports).toBe(3); // the press and both moves

    release();
    move(SAT.left + 10, SAT.top + 10);
    expect(p.onChange).toHaveBeenCalledTimes(reports);
  });

  it("the hue bar's right end reports the same colour as its left end", () => {
    const p = setup("#ff0000");
    press(p.hue, HUE.left + HUE.width + 40, HUE.top);
    expect(p.hueCur.style.left).toBe("100%");
    expect(p.onChange).toHaveBeenLastCalledWith("#ff0000");
    move(HUE.left - 40, HUE.top);
    expect(p.hueCur.style.left).toBe("0%");
    expect(p.onChange).toHaveBeenLastCalledWith("#ff0000");
    move(HUE.left + HUE.width / 3, HUE.top);
    expect(p.onChange).toHaveBeenLastCalledWith("#00ff00");
    release();
  });

  it("the alpha bar gives six digits at its right end and the pair 00 at its left end", () => {
    const p = setup("#0000ff");
    press(p.alpha, ALPHA.left + ALPHA.width, ALPHA.top);
    expect(p.onChange).toHaveBeenLastCalledWith("#0000ff");
    move(ALPHA.left - 10, ALPHA.top);
    expect(p.onChange).toHaveBeenLastCalledWith("#0000ff00");
    release();
  });

  it("moves outside a drag report nothing", () => {
    const p = setup();
    move(SAT.left + 10, SAT.top + 10);
    expect(p.onChange).not.toHaveBeenCalled();
  });
});
