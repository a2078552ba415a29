import addMoreTemplate from "./addMoreButton.html?raw";
import cardTemplate from "./galleryCard.html?raw";

export interface GalleryCardProps {
  thumbnailUrl: string;
  fileName: string;
  index: number;
  isSelected: boolean;
  onClick: (index: number) => void;
}

/**
 * A file name without its last extension: "trip.2024.png" gives "trip.2024".
 * A name without one ("scan", "photo.") stays whole; ".png" gives "".
 */
export function baseName(name: string): string {
  return name.replace(/\.[^/.]+$/, "");
}

function fromTemplate<T extends HTMLElement>(markup: string): T {
  const template = document.createElement("template");
  template.innerHTML = markup.trim();
  const el = template.content.firstElementChild;
  if (!el) throw new Error("Template holds no element");
  // A template's content belongs to a document of its own, in which pictures do not load: taken
  // into the page's document before its thumbnail is set, a card loads and decodes it at once,
  // not only when it is put into the page.
  return document.importNode(el, true) as T;
}

export function createGalleryCard(props: GalleryCardProps): HTMLElement {
  const card = drawnCard(props.thumbnailUrl, props.fileName);
  bindGalleryCard(card, props);
  return card;
}

/**
 * A card's look, without what depends on its place in the gallery: the thumbnail and the name.
 * `bindGalleryCard` then gives it its selection and click, so a card can be built before its
 * picture has a place.
 */
export function drawnCard(thumbnailUrl: string, fileName: string): HTMLElement {
  const card = fromTemplate<HTMLDivElement>(cardTemplate);

  const img = card.querySelector("img") as HTMLImageElement;
  // Decoded off the page's thread: cards come many at a time, and the frame goes on meanwhile.
  img.decoding = "async";
  img.src = thumbnailUrl;
  img.alt = fileName;

  // Names come from the user's files: text only, never markup.
  const name = card.querySelector(".gallery-card-name") as HTMLElement;
  name.textContent = fileName;
  return card;
}

/** Gives a card from `drawnCard` its selected state and its click, for the picture at `index`. */
export function bindGalleryCard(card: HTMLElement, props: Pick<GalleryCardProps, "index" | "isSelected" | "onClick">): void {
  if (props.isSelected) card.classList.add("selected");
  card.addEventListener("click", () => props.onClick(props.index));
}

export function createAddMoreButton(onClick: () => void): HTMLButtonElement {
  const button = fromTemplate<HTMLButtonElement>(addMoreTemplate);
  button.addEventListener("click", () => onClick());
  return button;
}
