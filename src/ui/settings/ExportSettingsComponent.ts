import dropletIcon from "../../assets/icons/droplet.svg?raw";
import paletteIcon from "../../assets/icons/palette.svg?raw";
import pipetteIcon from "../../assets/icons/pipette.svg?raw";
import horizontalIcon from "../../assets/icons/rectangle-horizontal.svg?raw";
import verticalIcon from "../../assets/icons/rectangle-vertical.svg?raw";
import { getAppState, subscribeState, updateProcessingOptions } from "../../lib/appState";
import { calculateRatio } from "../../lib/imageProcessor";
import { Component } from "../base/Component";
import { watchModalLayer } from "../base/modal";
import { initColorPicker } from "../color-picker/colorPicker";

const SIX_DIGIT_HEX = /^#[0-9A-Fa-f]{6}$/;
// The picker's size where no layout tells it (its drawn size is taken when there is one).
const PICKER_ROOM = 200;
// Between the swatch and the picker, and between the picker and the window's edges.
const PICKER_GAP = 8;

interface Box {
  width: number;
  height: number;
}

/**
 * Where the colour picker opens for a swatch at `swatch` (window coordinates): below the swatch
 * when it fits there, else above it, else shifted up just enough to fit; never past the
 * window's edges, whatever the window's size.
 */
export function pickerPlacement(
  swatch: Pick<DOMRect, "top" | "bottom" | "left">,
  picker: Box,
  view: Box,
): { top: number; left: number } {
  const fits = (top: number) => top >= PICKER_GAP && top + picker.height <= view.height - PICKER_GAP;
  const below = swatch.bottom + PICKER_GAP;
  const above = swatch.top - PICKER_GAP - picker.height;
  const clamp = (value: number, max: number) => Math.max(PICKER_GAP, Math.min(value, max));
  let top: number;
  if (fits(below)) {
    top = below;
  } else if (fits(above)) {
    top = above;
  } else {
    top = clamp(below, view.height - PICKER_GAP - picker.height);
  }
  const left = clamp(swatch.left, view.width - PICKER_GAP - picker.width);
  return { top, left };
}

/**
 * The export options dialog. It keeps no values of its own: options live in
 * the store, the typed ratio numbers in their inputs.
 */
export class ExportSettingsComponent extends Component {
  private ivw!: HTMLInputElement;
  private ivh!: HTMLInputElement;
  private ihw!: HTMLInputElement;
  private ihh!: HTMLInputElement;
  private fcs!: HTMLElement;
  private fch!: HTMLInputElement;
  private chb!: HTMLInputElement;
  private chm!: HTMLInputElement;
  private closeBtn!: HTMLButtonElement;
  private ccp!: HTMLElement;
  private setPickerColor: (hex: string) => void = () => {};

  override init(): void {
    this.ivw = this.$("#input-vertical-w") as HTMLInputElement;
    this.ivh = this.$("#input-vertical-h") as HTMLInputElement;
    this.ihw = this.$("#input-horizontal-w") as HTMLInputElement;
    this.ihh = this.$("#input-horizontal-h") as HTMLInputElement;
    this.fcs = this.$("#frame-color-swatch") as HTMLElement;
    this.fch = this.$("#frame-color-hex") as HTMLInputElement;
    this.chb = this.$("#check-blur") as HTMLInputElement;
    this.chm = this.$("#check-master") as HTMLInputElement;
    this.closeBtn = this.$("#closeExportSettingsBtn") as HTMLButtonElement;
    // The picker lies outside the dialog so that it can float over it.
    const picker = document.getElementById("custom-color-picker");
    if (!picker) throw new Error("Color picker element not found: #custom-color-picker");
    this.ccp = picker;

    this.loadIcons();
    this.initPicker();
    this.attachEvents();
    subscribeState(() => this.render());
  }

  loadIcons(): void {
    const slots: Array<[string, string]> = [
      ["#icon-vertical", verticalIcon],
      ["#icon-horizontal", horizontalIcon],
      ["#icon-palette", paletteIcon],
      ["#icon-droplet", dropletIcon],
      ["#icon-pipette", pipetteIcon],
    ];
    for (const [selector, icon] of slots) {
      (this.$(selector) as HTMLElement).innerHTML = icon;
    }
  }

  initPicker(): void {
    const part = (className: string): HTMLElement => {
      const el = this.ccp.querySelector<HTMLElement>(`.${className}`);
      if (!el) throw new Error(`Color picker element not found: .${className}`);
      return el;
    };
    const picker = initColorPicker(
      this.ccp,
      part("cp-saturation"),
      part("cp-cursor"),
      part("cp-hue"),
      part("cp-hue-cursor"),
      part("cp-alpha"),
      part("cp-alpha-cursor"),
      (hex) => updateProcessingOptions({ frameColor: hex }),
      getAppState().processingOptions.frameColor,
    );
    this.setPickerColor = picker.setColor;
  }

  attachEvents(): void {
    this.closeBtn.addEventListener("click", () => this.saveAndClose());

    // Only the backdrop around the panel closes the dialog, not the panel itself.
    this.container.addEventListener("click", (event: Event) => {
      if (event.target === this.container) this.saveAndClose();
    });

    this.chb.addEventListener("change", () => {
      updateProcessingOptions({ useBlurredBackground: this.chb.checked });
    });
    this.chm.addEventListener("change", () => {
      updateProcessingOptions({ useMasterColor: this.chm.checked });
    });

    this.fcs.addEventListener("click", (event: MouseEvent) => this.togglePicker(event));

    // A drag that starts in the picker may end outside it; the click the release then makes
    // lands on an element outside the picker, yet it is no click outside. So a mouse click
    // whose press was in the picker never closes it (a click from the keyboard has no press:
    // its detail is 0).
    let pressedInPicker = false;
    document.addEventListener(
      "mousedown",
      (event) => {
        pressedInPicker = event.target instanceof Node && this.ccp.contains(event.target);
      },
      true,
    );
    document.addEventListener("click", (event) => {
      if (this.ccp.hidden) return;
      if (event.detail > 0 && pressedInPicker) return;
      const target = event.target as Node | null;
      if (target && (this.ccp.contains(target) || target === this.fcs)) return;
      this.ccp.hidden = true;
    });

    // While open, the dialog (with its picker floating over it) holds the keyboard and the
    // pointer; Escape closes the picker if it is open, else the dialog, as a click outside does.
    watchModalLayer(this.container, {
      keys: "trap",
      companions: [this.ccp],
      onEscape: () => {
        if (!this.ccp.hidden) {
          this.ccp.hidden = true;
        } else {
          this.saveAndClose();
        }
      },
    });

    this.fch.addEventListener("input", () => {
      const text = this.fch.value;
      // Partial entries are left alone until the next redraw rewrites the field.
      if (!SIX_DIGIT_HEX.test(text)) return;
      updateProcessingOptions({ frameColor: text });
      this.setPickerColor(text);
    });
  }

  saveAndClose(): void {
    const verticalRatio = calculateRatio(this.ivw, this.ivh, 4, 5);
    const horizontalRatio = calculateRatio(this.ihw, this.ihh, 5, 4);
    updateProcessingOptions({ verticalRatio, horizontalRatio });
    this.container.hidden = true;
  }

  togglePicker(event: MouseEvent): void {
    if (getAppState().processingOptions.useMasterColor) return;
    // Neither the backdrop handler nor the document handler may see this click.
    event.stopPropagation();

    if (!this.ccp.hidden) {
      this.ccp.hidden = true;
      return;
    }
    // Shown first, so that its drawn size can be taken.
    this.ccp.hidden = false;
    const size = {
      width: this.ccp.offsetWidth || PICKER_ROOM,
      height: this.ccp.offsetHeight || PICKER_ROOM,
    };
    const place = pickerPlacement(this.fcs.getBoundingClientRect(), size, {
      width: window.innerWidth,
      height: window.innerHeight,
    });
    this.ccp.style.top = `${place.top}px`;
    this.ccp.style.left = `${place.left}px`;
  }

  override render(): void {
    const options = getAppState().processingOptions;
    this.fch.value = options.frameColor;
    this.fcs.style.backgroundColor = options.frameColor;
    this.chb.checked = options.useBlurredBackground;
    this.chm.checked = options.useMasterColor;

    const dimmed = options.useMasterColor;
    this.fch.disabled = dimmed;
    this.fcs.style.opacity = dimmed ? "0.5" : "1";
    this.fch.style.opacity = dimmed ? "0.5" : "1";
    this.fcs.style.pointerEvents = dimmed ? "none" : "auto";
  }

  show(): void {
    this.container.removeAttribute("hidden");
  }
}
