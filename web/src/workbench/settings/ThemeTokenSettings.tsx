// Settings → Colours, Typography, Glass, Visual and Wallpaper: the theme's
// own preferences. Each change paints at once (the theme module follows the
// preferences and the UI state) and is carried by theme export and import.
export { ColoursSettings } from './theme/ColoursSettings';
export { TypographySettings } from './theme/TypographySettings';
export { GlassSettings, VisualSettings } from './theme/LookSettings';
export { WallpaperSettings } from './theme/WallpaperSettings';
