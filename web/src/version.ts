/** The application version as the build read it from config/app.json. */
export const appVersion: string = __APP_VERSION__;
