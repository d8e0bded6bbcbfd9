// Allocation failures on demand, for checking what an operation does when memory runs out at
// any step: the test program's operator new fails the chosen allocation of the thread that armed
// it, once.
#pragma once

namespace tsn::test {

// Makes the `count`-th allocation from now on the calling thread throw std::bad_alloc.
void FailAllocationAfter(int count);
// Takes back what FailAllocationAfter armed and has not fired yet, whichever thread armed it.
void DisarmAllocationFault();

}  // namespace tsn::test
