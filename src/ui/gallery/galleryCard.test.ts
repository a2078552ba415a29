import { describe, expect, it, vi } from "vitest";
import { baseName, createAddMoreButton, createGalleryCard, type GalleryCardProps } from "./galleryCard";

describe("baseName", () => {
  it.each([
    ["photo.jpg", "photo"],
    ["trip.2024.png", "trip.2024"],
    [".png", ""],
    ["photo.", "photo."],
    ["scan", "scan"],
    ["photo.final.jpeg", "photo.final"],
    ["IMG_0001.JPG", "IMG_0001"],
  ])("%j gives %j", (name, expected) => {
    expect(baseName(name)).toBe(expected);
  });
});

describe("createGalleryCard", () => {
  const props = (over: Partial<GalleryCardProps> = {}): GalleryCardProps => ({
    thumbnailUrl: "data:image/jpeg;base64,AAAA",
    fileName: "photo",
    index: 3,
    isSelected: false,
    onClick: vi.fn(),
    ...over,
  });

  it("builds the card with its thumbnail, name and check mark", () => {
    const card = createGalleryCard(props());
    expect(card.className).toBe("gallery-card");
    const img = card.querySelector(".gallery-image-container .gallery-image-frame img") as HTMLImageElement;
    expect(img.getAttribute("src")).toBe("data:image/jpeg;base64,AAAA");
    expect(img.alt).toBe("photo");
    expect(card.querySelector(".gallery-card-footer .gallery-card-name")!.textContent).toBe("photo");
    expect(card.querySelector(".gallery-checkbox .gallery-checkbox-icon")!.textContent).toBe("✓");
  });

  it("builds the card and the button in the page's document, where a thumbnail loads at once", () => {
    const card = createGalleryCard(props());
    expect(card.ownerDocument).toBe(document);
    expect(card.querySelector("img")!.ownerDocument).toBe(document);
    expect(createAddMoreButton(() => {}).ownerDocument).toBe(document);
  });

  it("marks a selected card", () => {
    expect(createGalleryCard(props({ isSelected: true })).classList.contains("selected")).toBe(true);
  });

  it("shows a name holding markup as text", () => {
    const name = '<img src=x onerror="alert(1)"><b>bold</b>';
    const card = createGalleryCard(props({ fileName: name }));
    const label = card.querySelector(".gallery-card-name")!;
    expect(label.textContent).toBe(name);
    expect(label.children).toHaveLength(0);
    expect(card.querySelectorAll("img")).toHaveLength(1);
    expect(card.querySelector("img")!.alt).toBe(name);
  });

  it("reports its index for clicks anywhere on it", () => {
    const onClick = vi.fn();
    const card = createGalleryCard(props({ onClick, index: 7 }));
    (card.querySelector("img") as HTMLElement).click();
    (card.querySelector(".gallery-checkbox-icon") as HTMLElement).click();
    card.click();
    expect(onClick.mock.calls).toEqual([[7], [7], [7]]);
  });
});

describe("createAddMoreButton", () => {
  it("builds the button and calls back on each click", () => {
    const onClick = vi.fn();
    const button = createAddMoreButton(onClick);
    expect(button.tagName).toBe("BUTTON");
    expect(button.id).toBe("addMoreBtn");
    expect(button.className).toBe("gallery-add-more");
    expect(button.querySelector(".gallery-add-text")!.textContent).toBe("Add More");
    const path = button.querySelector(".gallery-add-icon svg path")!;
    expect(path.getAttribute("d")).toBe("M12 4v16m8-8H4");
    button.click();
    button.click();
    expect(onClick).toHaveBeenCalledTimes(2);
  });
});
