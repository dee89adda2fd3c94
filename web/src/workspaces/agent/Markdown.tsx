// An agent's answer as Markdown: headings, lists, tables, links and code
// blocks highlighted with highlight.js. Raw HTML in the text stays text, and
// links open outside the page.
import { useMemo } from 'react';
import MarkdownIt from 'markdown-it';
import hljs from 'highlight.js/lib/common';

const escapeHtml = (text: string) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

const md = new MarkdownIt({
  html: false,
  linkify: true,
  breaks: false,
  highlight(code: string, language: string): string {
    const lang = language && hljs.getLanguage(language) ? language : null;
    try {
      const html = lang ? hljs.highlight(code, { language: lang, ignoreIllegals: true }).value : hljs.highlightAuto(code).value;
      return `<pre class="md-code"><code class="hljs">${html}</code></pre>`;
    } catch {
      return `<pre class="md-code"><code class="hljs">${escapeHtml(code)}</code></pre>`;
    }
  },
});

// Every link leaves the page in a new window, without the page's opener.
type Rule = NonNullable<typeof md.renderer.rules.link_open>;
const renderLink: Rule = md.renderer.rules.link_open ?? ((tokens, idx, options, _env, self) => self.renderToken(tokens, idx, options));
const openOutside: Rule = (tokens, idx, options, env, self) => {
  tokens[idx].attrSet('target', '_blank');
  tokens[idx].attrSet('rel', 'noopener noreferrer');
  return renderLink(tokens, idx, options, env, self);
};
md.renderer.rules.link_open = openOutside;

export function markdownHtml(text: string): string {
  return md.render(text);
}

export function Markdown({ text, className = '' }: { text: string; className?: string }) {
  const html = useMemo(() => markdownHtml(text), [text]);
  // markdown-it escapes all HTML of the text (html: false) and checks link targets.
  return <div className={`md ${className}`.trim()} dangerouslySetInnerHTML={{ __html: html }} />;
}
