#pragma once

// Whether the server's message of a failed call goes to the error dialog (the operator asked for the call)
// or not (a probe the operator did not ask for, such as the start-up session check).
enum class ErrorDialog { shown, quiet };
