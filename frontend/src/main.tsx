import '@fontsource/inter/400.css';
import '@fontsource/inter/500.css';
import '@fontsource/inter/600.css';
import '@fontsource/inter/700.css';
import '@fontsource/geist-mono/400.css';
import '@fontsource/geist-mono/500.css';
import './styles/app.css';
import { render } from 'preact';
import { App } from './App';
import { isDesktop, isMac } from './lib/mode';
import { startRouter } from './router';

const root = document.documentElement;
root.classList.toggle('mode-desktop', isDesktop());
root.classList.toggle('mode-preview', !isDesktop());
root.classList.toggle('platform-mac', isMac());
root.classList.toggle('desktop-mac', isDesktop() && isMac());

startRouter();
render(<App />, document.getElementById('root')!);
