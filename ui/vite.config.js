import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// The program embeds exactly three files: index.html, one script and one style sheet, under
// fixed names so that the shell's asset table never depends on content hashes.
export default defineConfig({
  plugins: [vue()],
  base: '/',
  // Only the tests start Vite's server, in process; a literal loopback address spares it the
  // lookup of "localhost", which fails on systems without a hosts file.
  server: { host: '127.0.0.1' },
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
    // The playback clock reads performance.now(): fake timers move it together with the timers.
    fakeTimers: {
      toFake: [
        'setTimeout',
        'clearTimeout',
        'setInterval',
        'clearInterval',
        'setImmediate',
        'clearImmediate',
        'Date',
        'performance',
      ],
    },
  },
})
