import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// The program embeds exactly three files: index.html, one script and one style sheet, under
// fixed names so that the shell's asset table never depends on content hashes.
export default defineConfig({
  plugins: [vue()],
  base: '/',
  build: {
    outDir: process.env.KV_UI_OUT || 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 100000000,
    cssCodeSplit: false,
    modulePreload: false,
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/app.js',
        chunkFileNames: 'assets/app-[name].js',
        assetFileNames: 'assets/app[extname]',
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.js'],
  },
})
