// Builds the page that the program compiles into its executable. Output
// names are fixed (no content hashes, nothing inlined) because the build
// embeds exactly these files: index.html, assets/index.js, assets/index.css,
// assets/iconfont.{woff2,woff,ttf} and assets/logo.svg.
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { defineConfig } from 'vite';
import vue from '@vitejs/plugin-vue';
import AutoImport from 'unplugin-auto-import/vite';
import Components from 'unplugin-vue-components/vite';
import { ElementPlusResolver } from 'unplugin-vue-components/resolvers';

const here = path.dirname(fileURLToPath(import.meta.url));
const outDir = process.env.VELTO_FRONTEND_OUT || path.resolve(here, '../build/frontend-dist');
// The program's version text comes from CMakeLists.txt, the one place it is
// set; the build (cmake/Frontend.cmake) and the unit tests' run hand it in.
// A build by hand without it says so in the title instead of guessing.
const versionText = process.env.VELTO_SLICE_VERSION_TEXT || 'dev';

export default defineConfig({
  base: './',
  define: { __VELTO_SLICE_VERSION__: JSON.stringify(versionText) },
  plugins: [
    vue(),
    AutoImport({ resolvers: [ElementPlusResolver()], dts: false }),
    Components({ resolvers: [ElementPlusResolver()], dts: false }),
  ],
  build: {
    outDir,
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index.js',
        chunkFileNames: 'assets/[name].js',
        assetFileNames: (info) => {
          const name = info.names?.[0] ?? info.name ?? '';
          if (name.endsWith('.css')) return 'assets/index.css';
          return 'assets/[name][extname]';
        },
        codeSplitting: false,
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['tests/unit/**/*.test.js'],
    // The component kit's modules import their style sheets; run them through
    // Vite (which handles .css) instead of Node (which cannot).
    server: { deps: { inline: ['element-plus'] } },
  },
});
