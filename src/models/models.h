// Models, animations and animated model instances (skeletons). Main thread.
#pragma once

void XAnimInit();
void XAnimShutdown();
void DObjInit();
void DObjShutdown();
