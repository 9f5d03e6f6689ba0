// The practice-database connection fields, their values and the texts of a failed connection.
export { ConnectionFields } from './ConnectionFields';
export { CONNECTION_ERROR_CODES, connectionErrorText, knownErrorCode } from './connectionErrors';
export { type ConnectionValues, EMPTY_CONNECTION, type SslChoice, connectionParams, portIsWrong, sslChoiceOf } from './connectionForm';
