// Shared set-up of the unit tests. The waits of Testing Library are made
// longer than its one-second default: on a loaded two-core machine a React
// render with IndexedDB behind it can take longer than that, and a wait that
// gives up early reports a fault the code does not have. A view loaded on
// demand (the sign-in steps, say) is compiled on its first import under the
// test runner, which beside the other workers has taken over five seconds.
import { configure } from '@testing-library/dom';

configure({ asyncUtilTimeout: 10_000 });
