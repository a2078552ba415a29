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
  return el as T;
}

export function createGalleryCard(props: GalleryCardProps): HTMLElement {
  const card = fromTemplate<HTMLDivElement>(cardTemplate);
  if (props.isSelected) card.classList.add("selected");

  const img = card.querySelector("img") as HTMLImageElement;
  // Decoded off the page's thread: cards come many at a time, and the frame goes on meanwhile.
  img.decoding = "async";
  img.src = props.thumbnailUrl;
  img.alt = props.fileName;

  // Names come from the user's files: text only, never markup.
  const name = card.querySelector(".gallery-card-name") as HTMLElement;
  name.textContent = props.fileName;

  card.addEventListener("click", () => props.onClick(props.index));
  return card;
}

export function createAddMoreButton(onClick: () => void): HTMLButtonElement {
  const button = fromTemplate<HTMLButtonElement>(addMoreTemplate);
  button.addEventListener("click", () => onClick());
  return button;
}
