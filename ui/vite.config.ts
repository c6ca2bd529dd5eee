import { defineConfig } from 'vitest/config'

// The executable embeds exactly three files: index.html, one script and one
// style sheet under /assets/. So: no code splitting, one CSS file, and no
// module-preload helper that would fetch further chunks.
export default defineConfig({
  esbuild: { jsx: 'automatic' },
  build: {
    cssCodeSplit: false,
    modulePreload: false,
    rollupOptions: {
      output: { inlineDynamicImports: true, assetFileNames: 'assets/index-[hash][extname]' },
    },
  },
  test: {
    environment: 'node',
    // A test ends at its last assertion; its time limit only ends a hang,
    // and the tests run on busy machines (the default is five seconds).
    testTimeout: 60_000,
  },
})
