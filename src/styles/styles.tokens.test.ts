import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import appConfig from "../../shell/config/app.json";

const tokens = readFileSync(join(__dirname, "styles.tokens.css"), "utf8");

describe("the window's background before the page paints", () => {
  it("is the page's background colour token, as the shell configures it", () => {
    const token = /--color-bg:\s*#([0-9a-f]{6});/i.exec(tokens);
    expect(token).not.toBeNull();
    const hex = token![1];
    const rgb = [0, 2, 4].map((at) => parseInt(hex.slice(at, at + 2), 16));
    expect(appConfig.app.windows[0].backgroundColor).toEqual([...rgb, 255]);
  });
});
