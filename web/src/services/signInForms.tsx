/**
 * The sign-in forms the boot screen and the settings open, gathered so that
 * views need not know which back-end folder each lives in.
 */
export { EwsSignInForm, type EwsSignInFormProps } from '../backends/ews/EwsSignInForm.tsx';
