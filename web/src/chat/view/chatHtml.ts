/**
 * Formatted chat messages as the message list shows them: the services'
 * HTML reduced to a short list of text tags with only the attribute href,
 * and href kept only for web and mail addresses (any other link is shown as
 * its text). Kept links open in a new window without opener or referrer,
 * which the page's link handling hands to the system's opener.
 */
import DOMPurify from 'dompurify';

const TAGS = [
  'b', 'strong', 'i', 'em', 'u', 's', 'strike', 'del', 'code', 'pre', 'blockquote', 'ul', 'ol', 'li', 'p', 'br', 'a', 'span', 'div',
  'h1', 'h2', 'h3', 'h4', 'table', 'thead', 'tbody', 'tr', 'td', 'th',
];
const LINK_SCHEMES = /^(https?|mailto):/i;

let purifier: ReturnType<typeof DOMPurify> | undefined;

function chatPurifier(): ReturnType<typeof DOMPurify> {
  if (purifier) return purifier;
  const made = DOMPurify(window);
  made.addHook('afterSanitizeAttributes', (node) => {
    if (node.nodeName !== 'A') return;
    const href = (node.getAttribute('href') ?? '').trim();
    if (!LINK_SCHEMES.test(href)) {
      node.removeAttribute('href');
      return;
    }
    node.setAttribute('target', '_blank');
    node.setAttribute('rel', 'noopener noreferrer');
  });
  purifier = made;
  return made;
}

/** The message's HTML with only the chat tags, safe links and nothing that runs. */
export function sanitizeChatHtml(html: string): string {
  return chatPurifier().sanitize(html, { ALLOWED_TAGS: TAGS, ALLOWED_ATTR: ['href'], ALLOW_DATA_ATTR: false, KEEP_CONTENT: true });
}
