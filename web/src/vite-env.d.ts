/// <reference types="vite/client" />

/** The application version, taken from config/app.json at build time. */
declare const __APP_VERSION__: string;
