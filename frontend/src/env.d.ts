declare const __RUNTIME_MARKER__: string;
declare const __START_ROUTE__: string;
declare const __APP_VERSION__: string;
