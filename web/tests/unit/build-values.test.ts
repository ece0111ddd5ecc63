// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { readBuildValues } from '../../build-values';

describe('build values', () => {
  it('takes VELKARUNE_WEB_<KEY> over the placeholder default; an empty override keeps the default', () => {
    const values = readBuildValues({ VELKARUNE_WEB_CONTENT_URL: 'http://127.0.0.1:8080', VELKARUNE_WEB_WEBSITE: '' });
    expect(values.content_url).toBe('http://127.0.0.1:8080');
    expect(values.website).toBe('https://www.velkarune.example');
    expect(values.content_proxy_url).toBe('http://{game}.cdn-proxy.velkarune.example');
  });
});
