/**
 * The AI state as a React subscription: views re-render when a stored AI
 * choice, a key or the company policy changes, so a button appears the
 * moment a provider becomes ready and goes when the policy switches AI off.
 */
import { useEffect, useState } from 'react';
import { onPolicyChange } from '../core/companyPolicy.ts';
import { AI_SETTINGS_EVENT, aiState, type AiState } from './providers.ts';

export function useAiState(): AiState {
  const [state, setState] = useState(aiState);
  useEffect(() => {
    const update = () => setState(aiState());
    update();
    window.addEventListener(AI_SETTINGS_EVENT, update);
    window.addEventListener('storage', update);
    const stop = onPolicyChange(update);
    return () => {
      window.removeEventListener(AI_SETTINGS_EVENT, update);
      window.removeEventListener('storage', update);
      stop();
    };
  }, []);
  return state;
}
