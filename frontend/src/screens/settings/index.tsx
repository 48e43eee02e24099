// The settings sections by route key.

import type { JSX } from 'preact';
import { AccountSettings } from './AccountSettings';
import { AdvancedSettings } from './AdvancedSettings';
import { GeneralSettings, PrivacySettings } from './General';
import { ToolsSettings, UpdatesSettings } from './ToolsSettings';

export const SETTINGS_SCREENS: Record<string, () => JSX.Element> = {
  settingsGeneral: GeneralSettings,
  settingsAccount: AccountSettings,
  settingsTools: ToolsSettings,
  settingsUpdates: UpdatesSettings,
  settingsPrivacy: PrivacySettings,
  settingsAdvanced: AdvancedSettings,
};
