export { DESKTOP_APPEARANCE_KEY, loadAppearance, parseAppearance, saveAppearance } from './appearance';
export { SettingsSheet, type SettingsSheetProps } from './SettingsSheet';
export { loadUpdateChecks, parseUpdateChecks, saveUpdateChecks, UPDATE_CHECKS_KEY, type UpdateChecks } from './updateChecks';
export { updateStep, type UpdateEvent, type UpdatePrompt as UpdatePromptState, type UpdateState } from './updateFlow';
export { checkForUpdate, installUpdate, updateProblemClass, type UpdateCheckResult } from './updater';
export { UpdatePrompt, updateDialog, type UpdateActions } from './UpdatePrompt';
export { DESKTOP_IMPORT_FILE_EVENT, parseDroppedFile, useDesktopDrop, type DroppedFile } from './useDesktopDrop';
export { DESKTOP_MENU_EVENT, menuAction, useDesktopMenu, type DesktopMenuHandlers, type DesktopMenuId } from './useDesktopMenu';
export { useDesktopUpdates, type DesktopUpdates, type UpdateOperations } from './useDesktopUpdates';
