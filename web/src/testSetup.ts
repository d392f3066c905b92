// Shared set-up of the unit tests. The waits of Testing Library are made
// longer than its one-second default: on a loaded two-core machine a React
// render with IndexedDB behind it can take longer than that, and a wait that
// gives up early reports a fault the code does not have.
import { configure } from '@testing-library/dom';

configure({ asyncUtilTimeout: 5000 });
