// Placement of the operator's context menu inside the window.
export const MENU_WIDTH = 248;
export const MENU_HEIGHT = 184;
export const SUBMENU_WIDTH = 224;
export const SUBMENU_GAP = 8;
export const EDGE_MARGIN = 12;

export function placeContextMenu(x: number, y: number, width: number, height: number) {
  return {
    x: Math.min(Math.max(x, EDGE_MARGIN), Math.max(EDGE_MARGIN, width - MENU_WIDTH - EDGE_MARGIN)),
    y: Math.min(Math.max(y, EDGE_MARGIN), Math.max(EDGE_MARGIN, height - MENU_HEIGHT - EDGE_MARGIN)),
  };
}

export function submenuOpensLeft(menuX: number, width: number): boolean {
  return menuX + MENU_WIDTH + SUBMENU_GAP + SUBMENU_WIDTH > width - EDGE_MARGIN;
}
