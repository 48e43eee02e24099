declare const __RUNTIME_MARKER__: string;
