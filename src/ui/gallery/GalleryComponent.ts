import { getAppState, subscribeState, toggleIndexSelection } from "../../lib/appState";
import { Component } from "../base/Component";
import { baseName, createAddMoreButton, createGalleryCard } from "./galleryCard";

/** The card grid; shows the drop zone instead while no picture has been added. */
export class GalleryComponent extends Component {
  private dropzone!: HTMLElement;
  private fileInput!: HTMLInputElement;

  override init(): void {
    // Both lie outside the grid, so they are found in the whole document.
    this.dropzone = document.getElementById("dropzone") as HTMLElement;
    this.fileInput = document.getElementById("fileInput") as HTMLInputElement;
    subscribeState(() => this.render());
  }

  override render(): void {
    const { files, selectedIndices } = getAppState();
    const grid = this.container;

    if (files.length === 0) {
      this.dropzone.style.display = "flex";
      grid.style.display = "none";
      return;
    }

    this.dropzone.style.display = "none";
    grid.style.display = "grid";
    grid.replaceChildren();

    files.forEach((entry, index) => {
      grid.appendChild(
        createGalleryCard({
          thumbnailUrl: entry.thumbnail,
          fileName: baseName(entry.file.name),
          index,
          isSelected: selectedIndices.has(index),
          onClick: (i) => toggleIndexSelection(i),
        }),
      );
    });
    grid.appendChild(createAddMoreButton(() => this.fileInput.click()));
  }
}
