import { afterEach, beforeAll, describe, expect, it } from "vitest";
import {
  DEFAULT_PROCESSING_OPTIONS,
  getAppState,
  updateProcessingOptions,
} from "../../lib/appState";
import { hexToHsv } from "../color-picker/colorPicker";
import layoutTemplate from "../layout/app.html?raw";
import { ExportSettingsComponent, pickerPlacement } from "./ExportSettingsComponent";

const byId = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
const options = () => getAppState().processingOptions;

function rectOf(top: number, left: number, size = 32): DOMRect {
  return {
    top,
    left,
    bottom: top + size,
    right: left + size,
    width: size,
    height: size,
    x: left,
    y: top,
    toJSON: () => ({}),
  } as DOMRect;
}

describe("ExportSettingsComponent", () => {
  let modal: HTMLElement;
  let panel: HTMLElement;
  let swatch: HTMLElement;
  let hex: HTMLInputElement;
  let master: HTMLInputElement;
  let blur: HTMLInputElement;
  let picker: HTMLElement;
  let component: ExportSettingsComponent;

  beforeAll(() => {
    document.body.innerHTML = layoutTemplate;
    modal = byId("export-settings-modal");
    panel = modal.querySelector(".export-modal-content") as HTMLElement;
    swatch = byId("frame-color-swatch");
    hex = byId<HTMLInputElement>("frame-color-hex");
    master = byId<HTMLInputElement>("check-master");
    blur = byId<HTMLInputElement>("check-blur");
    picker = byId("custom-color-picker");
    component = new ExportSettingsComponent(modal);
    component.init();
  });

  afterEach(() => {
    picker.hidden = true;
    modal.hidden = true;
    for (const [id, value] of [
      ["input-vertical-w", "4"],
      ["input-vertical-h", "5"],
      ["input-horizontal-w", "5"],
      ["input-horizontal-h", "4"],
    ]) {
      byId<HTMLInputElement>(id).value = value;
    }
    updateProcessingOptions({ ...DEFAULT_PROCESSING_OPTIONS });
  });

  const type = (input: HTMLInputElement, text: string) => {
    input.value = text;
    input.dispatchEvent(new Event("input", { bubbles: true }));
  };
  const flip = (input: HTMLInputElement, on: boolean) => {
    input.checked = on;
    input.dispatchEvent(new Event("change", { bubbles: true }));
  };

  it("puts an icon into each of the five slots and leaves the dialog closed", () => {
    for (const id of ["icon-vertical", "icon-horizontal", "icon-palette", "icon-pipette", "icon-droplet"]) {
      expect(byId(id).querySelector("svg.lucide"), id).not.toBeNull();
    }
    expect(modal.hidden).toBe(true);
    component.show();
    expect(modal.hidden).toBe(false);
  });

  describe("ratios", () => {
    it("stores them only when the dialog closes", () => {
      component.show();
      type(byId("input-vertical-w"), "2");
      type(byId("input-vertical-h"), "3");
      expect(options().verticalRatio).toBe(0.8);
      byId("closeExportSettingsBtn").click();
      expect(options().verticalRatio).toBeCloseTo(2 / 3, 12);
      expect(options().horizontalRatio).toBe(1.25);
      expect(modal.hidden).toBe(true);
    });

    it.each([
      ["", "5", 0.8],
      ["0", "5", 0.8],
      ["-4", "5", 0.8],
      ["3", "0", 0.8],
      ["3", "2", 1.5],
      ["1.5", "2", 0.75],
    ])("vertical %j : %j stores %d and leaves the inputs as typed", (w, h, expected) => {
      const wInput = byId<HTMLInputElement>("input-vertical-w");
      wInput.value = w;
      byId<HTMLInputElement>("input-vertical-h").value = h;
      component.saveAndClose();
      expect(options().verticalRatio).toBe(expected);
      expect(wInput.value).toBe(w);
    });

    it("falls back for the horizontal pair to 5:4", () => {
      byId<HTMLInputElement>("input-horizontal-h").value = "";
      component.saveAndClose();
      expect(options().horizontalRatio).toBe(1.25);
    });

    it("closes on a backdrop click but not on a click on the panel", () => {
      component.show();
      byId<HTMLInputElement>("input-horizontal-w").value = "16";
      byId<HTMLInputElement>("input-horizontal-h").value = "9";
      panel.click();
      modal.querySelector<HTMLElement>(".export-header")!.click();
      expect(modal.hidden).toBe(false);
      expect(options().horizontalRatio).toBe(1.25);
      modal.click();
      expect(modal.hidden).toBe(true);
      expect(options().horizontalRatio).toBeCloseTo(16 / 9, 12);
    });
  });

  describe("hex field", () => {
    it.each(["#ABCDEF", "#abcdef", "#12aB9f"])("stores %s as typed and sets the picker", (text) => {
      type(hex, text);
      expect(options().frameColor).toBe(text);
      expect(hex.value).toBe(text);
      // the picker's knob follows the typed colour, so its next drag starts from it
      const hueKnob = picker.querySelector<HTMLElement>(".cp-hue-cursor")!;
      expect(hueKnob.style.left).toBe(`${(hexToHsv(text)!.h / 360) * 100}%`);
    });

    it.each(["#abc", "#ff000080", "#12345", "ABCDEF", "#ABCDEG"])("ignores %s", (text) => {
      type(hex, text);
      expect(options().frameColor).toBe("#000000");
      expect(hex.value).toBe(text);
    });

    it("rewrites a partial entry with the stored colour at the next notification", () => {
      type(hex, "#12");
      flip(blur, true);
      expect(options().useBlurredBackground).toBe(true);
      expect(hex.value).toBe("#000000");
    });

    it("reports picker drags into the stored colour and the field", () => {
      type(hex, "#ff0000");
      const alpha = picker.querySelector<HTMLElement>(".cp-alpha")!;
      alpha.getBoundingClientRect = () => rectOf(0, 0, 200);
      alpha.dispatchEvent(new MouseEvent("mousedown", { clientX: 100, clientY: 5, bubbles: true }));
      window.dispatchEvent(new MouseEvent("mouseup"));
      expect(options().frameColor).toBe("#ff000080");
      expect(hex.value).toBe("#ff000080");
    });
  });

  describe("colour picker placement", () => {
    it("opens 8 px below the swatch, closes on the next swatch click", () => {
      swatch.getBoundingClientRect = () => rectOf(100, 50);
      swatch.click();
      expect(picker.hidden).toBe(false);
      expect(picker.style.top).toBe("140px");
      expect(picker.style.left).toBe("50px");
      swatch.click();
      expect(picker.hidden).toBe(true);
    });

    it("opens above the swatch near the window's bottom", () => {
      const nearBottom = window.innerHeight - 220; // no room below for the picker
      swatch.getBoundingClientRect = () => rectOf(nearBottom, 60);
      swatch.click();
      expect(picker.hidden).toBe(false);
      // Without layout the picker is taken to be 200 px high; it ends 8 px above the swatch.
      expect(picker.style.top).toBe(`${nearBottom - 8 - 200}px`);
      expect(picker.style.left).toBe("60px");
    });

    it.each([
      // swatch top, bottom, left; picker width, height; window width, height; expected top, left
      ["room below", [100, 132, 50], [200, 232], [900, 600], [140, 50]],
      ["no room below: above", [400, 432, 50], [200, 232], [900, 600], [160, 50]],
      // The smallest window: neither below (258 + 232 > 472) nor above (218 - 240 < 8).
      ["room neither below nor above: shifted up", [218, 250, 364], [200, 232], [720, 480], [240, 364]],
      ["near the right edge: shifted left", [100, 132, 600], [200, 232], [720, 480], [140, 512]],
      ["a window smaller than the picker: its top left corner stays inside", [50, 82, 10], [200, 232], [150, 150], [8, 8]],
    ])("places the picker wholly inside the window: %s", (_, [top, bottom, left], [w, h], [vw, vh], [et, el]) => {
      expect(pickerPlacement({ top, bottom, left }, { width: w, height: h }, { width: vw, height: vh })).toEqual({
        top: et,
        left: el,
      });
    });

    it("stays open for clicks inside it and closes for clicks elsewhere, without closing the dialog", () => {
      component.show();
      swatch.getBoundingClientRect = () => rectOf(100, 50);
      swatch.click();
      expect(modal.hidden).toBe(false);
      picker.querySelector<HTMLElement>(".cp-hue")!.click();
      expect(picker.hidden).toBe(false);
      panel.click();
      expect(picker.hidden).toBe(true);
      expect(modal.hidden).toBe(false);
    });

    it("stays open after a drag that starts in it and is released outside it", () => {
      component.show();
      swatch.getBoundingClientRect = () => rectOf(100, 50);
      swatch.click();
      const mouse = (target: Element, type: string) =>
        target.dispatchEvent(new MouseEvent(type, { bubbles: true, detail: 1 }));
      const square = picker.querySelector<HTMLElement>(".cp-saturation")!;
      // Pressed in the square, released over the panel: the click goes to their common ancestor.
      mouse(square, "mousedown");
      mouse(panel, "mouseup");
      mouse(document.body, "click");
      expect(picker.hidden).toBe(false);
      // A real click outside, pressed and released there, still closes it.
      mouse(panel, "mousedown");
      mouse(panel, "mouseup");
      mouse(panel, "click");
      expect(picker.hidden).toBe(true);
      expect(modal.hidden).toBe(false);
    });
  });

  describe("keyboard", () => {
    const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
    const escape = () =>
      document.activeElement!.dispatchEvent(
        new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }),
      );

    it("closes the picker on Escape, then the dialog as a backdrop click does, and gives focus back", async () => {
      const opener = byId("exportSettingsBtn");
      opener.focus();
      component.show();
      await settle();
      expect(modal.contains(document.activeElement)).toBe(true);
      byId<HTMLInputElement>("input-vertical-w").value = "2";
      byId<HTMLInputElement>("input-vertical-h").value = "3";
      swatch.getBoundingClientRect = () => rectOf(100, 50);
      swatch.click();
      expect(picker.hidden).toBe(false);

      escape();
      expect(picker.hidden).toBe(true);
      expect(modal.hidden).toBe(false);
      expect(options().verticalRatio).toBe(0.8);

      escape();
      expect(modal.hidden).toBe(true);
      expect(options().verticalRatio).toBeCloseTo(2 / 3);
      await settle();
      expect(document.activeElement).toBe(opener);
    });
  });

  describe("switches and dimming", () => {
    it("stores each switch at once", () => {
      flip(blur, true);
      flip(master, true);
      expect(options()).toMatchObject({ useBlurredBackground: true, useMasterColor: true });
      flip(blur, false);
      expect(options().useBlurredBackground).toBe(false);
    });

    it("dims the colour controls while the main-colour option is on", () => {
      flip(master, true);
      expect(hex.disabled).toBe(true);
      expect(hex.style.opacity).toBe("0.5");
      expect(swatch.style.opacity).toBe("0.5");
      expect(swatch.style.pointerEvents).toBe("none");
      swatch.getBoundingClientRect = () => rectOf(100, 50);
      swatch.click();
      expect(picker.hidden).toBe(true);

      flip(master, false);
      expect(hex.disabled).toBe(false);
      expect(hex.style.opacity).toBe("1");
      expect(swatch.style.opacity).toBe("1");
      expect(swatch.style.pointerEvents).toBe("auto");
    });

    it("closes an open picker when the main-colour switch is clicked", () => {
      swatch.getBoundingClientRect = () => rectOf(100, 50);
      swatch.click();
      master.click();
      expect(options().useMasterColor).toBe(true);
      expect(picker.hidden).toBe(true);
    });

    it("copies the stored options into the controls", () => {
      updateProcessingOptions({ frameColor: "#336699", useBlurredBackground: true, useMasterColor: true });
      expect(hex.value).toBe("#336699");
      expect(swatch.style.backgroundColor).toBe("rgb(51, 102, 153)");
      expect(blur.checked).toBe(true);
      expect(master.checked).toBe(true);
    });
  });
});
