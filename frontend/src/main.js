// Entry of the page: mounts the root component, with the component kit's
// pop-ups layered from z-index 3000 up (for message boxes and toasts made
// from script too, which see only the global setting).
import { createApp } from 'vue';
import { provideGlobalConfig } from 'element-plus/es/components/config-provider/index.mjs';
import App from './App.vue';
import 'element-plus/theme-chalk/base.css';
import './styles/iconfont.css';
import './styles/global.css';

const app = createApp(App);
provideGlobalConfig({ zIndex: 3000 }, app, true);
app.mount('#app');
